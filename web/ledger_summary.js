// Headquarters' record as the console reads it: the ledger's presence and its
// retained summary of every shop (tablica-hq serve writes both under
// tablica/v1/hq/). The summary draws the whole overview in one message; each
// shop's entry is taken only when every field has the type the ledger
// writes, its status read as strictly as the shop's own topic (status.js).
// Pure, so that Node can check it without a page.
'use strict';

import {tablicaStatus} from './status.js';

export const tablicaLedger = (function () {
  // A summary of some thousands of shops; far past that it is no ledger's.
  const MaxBytes = 16 * 1024 * 1024;
  const ShopId = /^[a-z0-9_-]{1,64}$/;
  const Digest = /^[0-9a-f]{64}$/;
  // chain::UtcMs, and the agent's seconds.
  const At = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$/;
  const BoardRows = 32;
  const MaxUser = 256;

  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const isAt = (value) => typeof value === 'string' && At.test(value) && !Number.isNaN(Date.parse(value));
  const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
  const textOf = (payload) => (typeof payload === 'string' ? payload : new TextDecoder().decode(payload));

  function parse(payload) {
    if (payload.length > MaxBytes) return undefined;
    const text = textOf(payload);
    if (text === '') return null;
    try {
      return JSON.parse(text);
    } catch {
      return undefined;
    }
  }

  // The ledger's presence: 'live', 'down' (it said it stopped, or its will
  // did), or null when it says neither.
  function readPresence(payload) {
    const presence = parse(payload);
    if (!isObject(presence) || typeof presence.live !== 'boolean') return null;
    return presence.live ? 'live' : 'down';
  }

  // The table the ledger has last published for the shop, or null when
  // the entry is not the ledger's shape.
  function readLatest(latest) {
    if (!isObject(latest)) return null;
    const {table, stamp, digest, published_at: publishedAt, by} = latest;
    // A table recorded before the chain's stamps has no serial.
    if (!isCount(table) || !(stamp === null || isCount(stamp))) return null;
    if (typeof digest !== 'string' || !Digest.test(digest)) return null;
    if (!isAt(publishedAt)) return null;
    if (typeof by !== 'string' || by.length === 0 || by.length > MaxUser) return null;
    return {table, stamp, digest, publishedAt, by};
  }

  // The shop's status without its rows, and how many rows its board has:
  // read as the shop's own, its rows not known (null, as the agent writes a
  // row it lost track of), or the Unreadable.
  function readStatus(status, id) {
    if (!isObject(status) || own(status, 'rows') || !own(status, 'board_rows')) return tablicaStatus.Unreadable;
    const rows = status.board_rows;
    if (!isCount(rows) || rows > BoardRows) return tablicaStatus.Unreadable;
    return tablicaStatus.readObject({...status, rows: new Array(rows).fill(null)}, id);
  }

  // {latest, online, status} of one shop, or null when any of it is not
  // what the ledger writes.
  function readEntry(id, entry) {
    if (!ShopId.test(id) || !isObject(entry)) return null;
    if (!own(entry, 'latest') || !own(entry, 'online') || !own(entry, 'status')) return null;
    const latest = entry.latest === null ? null : readLatest(entry.latest);
    if (entry.latest !== null && !latest) return null;
    const online = entry.online;
    if (online !== null && typeof online !== 'boolean') return null;
    const status = entry.status === null ? null : readStatus(entry.status, id);
    if (status && status.unreadable) return null;
    return {latest, online, status};
  }

  // payload: the retained summary's bytes or text. Gives {at, shops: Map of
  // id to entry} with the entries that read, or null when it is no summary.
  function readSummary(payload) {
    const summary = parse(payload);
    if (!isObject(summary) || !isAt(summary.at) || !isObject(summary.shops)) return null;
    const shops = new Map();
    for (const [id, entry] of Object.entries(summary.shops)) {
      const read = readEntry(id, entry);
      if (read) shops.set(id, read);
    }
    return {at: summary.at, shops};
  }

  // Whether the board shows other than headquarters' latest table for it.
  // A shop whose status nobody has read is not said to be behind.
  function behind(latest, status) {
    return Boolean(latest && status && !status.unreadable && status.shown !== latest.digest);
  }

  return {readPresence, readSummary, readEntry, behind};
})();
