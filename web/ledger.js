// Requests to headquarters' ledger (tablica-hq serve) and its replies, over
// the page's own MQTT connection: the user's requests topic out, its replies
// topic in. A request goes again every 3 s until its reply comes, as
// tablica-hq publish does: the ledger answers a table it has recorded from
// its record, so a repeat neither loses nor doubles one. Pure apart from the
// functions it is handed, so that Node can run it on its own clock.
'use strict';

export const tablicaRequests = (function () {
  const Root = 'tablica/v1/hq/';
  const ResendMs = 3000;
  // tablica-hq publish gives up after 30 s too.
  const TimeoutMs = 30000;

  const requestTopic = (user) => Root + 'requests/' + user;
  const repliesTopic = (user) => Root + 'replies/' + user;

  // Every tab of a user, and the user's command-line tools, read the same
  // replies topic: an id holds enough chance that no two requests share it.
  function newId(random = Math.random, now = Date.now) {
    const part = () => Math.floor(random() * 0x100000000).toString(16).padStart(8, '0');
    return `konsola-${now().toString(36)}-${part()}${part()}`;
  }

  // One JSON line; a table's bytes, for a publish alone, after the newline.
  function encode(request, table) {
    const line = JSON.stringify(request);
    return table === undefined ? line : line + '\n' + table;
  }

  // A reply as the ledger writes it, or null for anything else on the topic.
  function readReply(text) {
    let reply;
    try {
      reply = JSON.parse(text);
    } catch {
      return null;
    }
    if (!reply || typeof reply !== 'object' || Array.isArray(reply) || typeof reply.id !== 'string' ||
        typeof reply.ok !== 'boolean') {
      return null;
    }
    return reply;
  }

  // publish(topic, text, done(error)): the connection's QoS 1 publish, done
  // with its PUBACK. Each request's promise ends in its reply, or in
  // {ok: false, denied} when the broker refuses the publish (the user has no
  // requests topic), {ok: false, timeout} after timeoutMs with no reply, or
  // {ok: false, closed} when the connection went.
  function client({user, publish, timers = globalThis, now = Date.now, random = Math.random,
                   resendMs = ResendMs, timeoutMs = TimeoutMs}) {
    const topic = requestTopic(user);
    const waiting = new Map();  // id -> {settle, resend, bound}

    function finish(id, reply) {
      const entry = waiting.get(id);
      if (!entry) return false;
      waiting.delete(id);
      timers.clearInterval(entry.resend);
      timers.clearTimeout(entry.bound);
      entry.settle(reply);
      return true;
    }

    // sent(error), when given, hears the first PUBACK: whether the broker
    // took the request, before any reply.
    function ask(fields, table, sent) {
      const id = newId(random, now);
      const request = {id, ...fields};
      const text = encode(request, table);
      let acknowledged = false;
      return new Promise((settle) => {
        const send = () => publish(topic, text, (error) => {
          if (!acknowledged && sent) sent(error || null);
          acknowledged = true;
          if (error) finish(id, {id, ok: false, denied: true, error});
        });
        waiting.set(id, {
          settle,
          resend: timers.setInterval(send, resendMs),
          bound: timers.setTimeout(() => finish(id, {id, ok: false, timeout: true}), timeoutMs),
        });
        send();
      });
    }

    // Whether the text was the reply to one of this client's requests.
    function onReply(text) {
      const reply = readReply(text);
      return reply !== null && finish(reply.id, reply);
    }

    function close() {
      for (const id of [...waiting.keys()]) finish(id, {id, ok: false, closed: true});
    }

    return {ask, onReply, close, pending: () => waiting.size, topic, repliesTopic: repliesTopic(user)};
  }

  // The refusals a "send anyway" (force) gets past; the others the ledger
  // refuses whatever the reason.
  const Forceable = new Set(['past-board', 'below-buying', 'move']);
  const forceable = (refusals) => refusals.length > 0 && refusals.every((refusal) => Forceable.has(refusal.kind));

  // A refused reply's refusals; a ledger that words none gives its lines.
  function refusalsOf(reply) {
    if (Array.isArray(reply.refusals) && reply.refusals.length > 0) return reply.refusals;
    return (Array.isArray(reply.problems) ? reply.problems : []).map((text) => ({kind: 'other', text: String(text)}));
  }

  return {client, newId, encode, readReply, requestTopic, repliesTopic, forceable, refusalsOf,
          ResendMs, TimeoutMs};
})();
