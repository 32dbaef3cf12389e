// The console's requests to headquarters' ledger (web/ledger.js) under Node,
// on a clock of the test's own: a request's line and table, sent again every
// 3 s until its reply, a reply told apart by its id, the broker's refusal,
// the 30 s bound, and which refusals a "send anyway" gets past.
//   node requests_test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {tablicaRequests as R} from '../../web/ledger.js';

// Timers that run only when the test moves the clock.
function clock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = next++;
    timers.set(id, {fn, at: now + ms, every: every ? ms : 0});
    return id;
  };
  return {
    timers: {
      setTimeout: (fn, ms) => add(fn, ms, false),
      setInterval: (fn, ms) => add(fn, ms, true),
      clearTimeout: (id) => timers.delete(id),
      clearInterval: (id) => timers.delete(id),
    },
    now: () => now,
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at || a[0] - b[0]);
        if (due.length === 0) break;
        const [id, timer] = due[0];
        now = timer.at;
        if (timer.every) timer.at += timer.every;
        else timers.delete(id);
        timer.fn();
      }
      now = until;
    },
    count: () => timers.size,
  };
}

// A connection whose PUBACKs come at once, refused for the topics in denied.
function connection(denied = new Set()) {
  const sent = [];
  return {
    sent,
    publish: (topic, text, done) => {
      sent.push({topic, text});
      done(denied.has(topic) ? Object.assign(new Error('Not authorized'), {code: 135}) : null);
    },
  };
}

const settled = async (promise) => {
  let value;
  promise.then((v) => (value = v));
  await null;
  await null;
  return value;
};

test('a publish is one JSON line and the table; others the line alone, on the user\'s own topic', () => {
  const c = clock();
  const link = connection();
  const client = R.client({user: 'anna', publish: link.publish, timers: c.timers, now: c.now});
  client.ask({shops: ['shop-1'], at: 1766052000000}, '1;4,05;4,12\n');
  client.ask({kind: 'history', shop: 'shop-1', since: 0});
  assert.equal(client.topic, 'tablica/v1/hq/requests/anna');
  assert.equal(client.repliesTopic, 'tablica/v1/hq/replies/anna');
  const [publish, history] = link.sent;
  assert.equal(publish.topic, client.topic);
  const newline = publish.text.indexOf('\n');
  const line = JSON.parse(publish.text.slice(0, newline));
  assert.deepEqual(Object.keys(line), ['id', 'shops', 'at']);
  assert.match(line.id, /^konsola-[0-9a-z]+-[0-9a-f]{16}$/);
  assert.equal(publish.text.slice(newline + 1), '1;4,05;4,12\n');
  assert.ok(!history.text.includes('\n'));
  assert.deepEqual(JSON.parse(history.text), {id: JSON.parse(history.text).id, kind: 'history', shop: 'shop-1', since: 0});
  assert.notEqual(JSON.parse(history.text).id, line.id);
});

test('a request goes again every 3 s until its own reply, which ends it', async () => {
  const c = clock();
  const link = connection();
  const client = R.client({user: 'hq', publish: link.publish, timers: c.timers, now: c.now});
  const asked = client.ask({kind: 'pending'});
  const id = JSON.parse(link.sent[0].text).id;
  c.advance(2999);
  assert.equal(link.sent.length, 1);
  c.advance(1);
  assert.equal(link.sent.length, 2);
  c.advance(6000);
  assert.equal(link.sent.length, 4);
  assert.ok(link.sent.every((message) => message.text === link.sent[0].text), 'the same id each time');
  // What else comes on the replies topic is no reply to it.
  for (const other of ['', 'not json', '[]', JSON.stringify({id, ok: 'yes'}), JSON.stringify({id: 'other', ok: true}),
                       JSON.stringify({ok: true})]) {
    assert.equal(client.onReply(other), false, other);
  }
  assert.equal(await settled(asked), undefined);
  assert.equal(client.onReply(JSON.stringify({id, ok: true, pending: []})), true);
  assert.deepEqual(await settled(asked), {id, ok: true, pending: []});
  // Once answered, neither sent again nor answered twice.
  c.advance(30000);
  assert.equal(link.sent.length, 4);
  assert.equal(client.onReply(JSON.stringify({id, ok: true, pending: []})), false);
  assert.equal(client.pending(), 0);
  assert.equal(c.count(), 0);
});

test('no reply within 30 s, a broker that refuses, or a closed connection each end the request', async () => {
  const c = clock();
  const client = R.client({user: 'hq', publish: connection().publish, timers: c.timers, now: c.now});
  const late = client.ask({kind: 'sends'});
  c.advance(29999);
  assert.equal(await settled(late), undefined);
  c.advance(1);
  assert.equal((await settled(late)).timeout, true);
  assert.equal(c.count(), 0);

  const link = connection(new Set(['tablica/v1/hq/requests/viewer']));
  const viewer = R.client({user: 'viewer', publish: link.publish, timers: c.timers, now: c.now});
  let heard = 'nothing';
  const denied = viewer.ask({kind: 'pending'}, undefined, (error) => (heard = error));
  const reply = await settled(denied);
  assert.equal(reply.ok, false);
  assert.equal(reply.denied, true);
  assert.equal(reply.error.code, 135);
  assert.equal(heard.code, 135);
  let granted = 'nothing';
  const closing = client.ask({kind: 'pending'}, undefined, (error) => (granted = error));
  assert.equal(granted, null);
  client.close();
  assert.equal((await settled(closing)).closed, true);
  assert.equal(c.count(), 0);
});

test('a send anyway gets past the board\'s rows, a rate below buying and a move, and past nothing else', () => {
  const of = (...kinds) => kinds.map((kind) => ({kind, text: kind}));
  const cases = [
    [of('move'), true],
    [of('past-board', 'below-buying', 'move'), true],
    [of('move', 'rules'), false],
    [of('shop'), false],
    [of('record'), false],
    [of('other'), false],
    [[], false],
  ];
  for (const [refusals, expected] of cases) {
    assert.equal(R.forceable(refusals), expected, JSON.stringify(refusals));
  }
  // A ledger that words no refusals: its lines, which no force gets past.
  const lines = R.refusalsOf({ok: false, problems: ['shop-1 row 2: selling below buying']});
  assert.deepEqual(lines, [{kind: 'other', text: 'shop-1 row 2: selling below buying'}]);
  assert.equal(R.forceable(lines), false);
  const refusals = of('move');
  assert.equal(R.refusalsOf({ok: false, problems: ['x'], refusals}), refusals);
});
