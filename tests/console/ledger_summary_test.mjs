// Headquarters' record as the console reads it (web/ledger_summary.js), as
// values under Node: a summary as tablica-hq serve writes it taken entry by
// entry, an entry of any other shape left out alone, the ledger's presence,
// and which shops are behind headquarters.
//   node ledger_summary_test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {tablicaLedger} from '../../web/ledger_summary.js';
import {agentStatus} from './statuses.mjs';

const {readSummary, readPresence, behind} = tablicaLedger;
const digest = 'ab'.repeat(32), older = 'cd'.repeat(32);

// A shop's status as the summary carries it: its rows left out, their count added.
function ledgerStatus(id, changes = {}) {
  const {rows, ...status} = agentStatus(id, changes);
  return {...status, board_rows: rows.length};
}
const latest = {table: 7, stamp: 1772446500250, digest, published_at: '2026-03-02T10:15:00.250Z', by: 'hq'};
const entry = (id, changes = {}) => ({latest, online: true, status: ledgerStatus(id), ...changes});
const summaryOf = (shops) => JSON.stringify({at: '2026-03-02T10:15:01.000Z', shops});

test('a summary as the ledger writes it gives every shop its latest table, presence and status', () => {
  const read = readSummary(summaryOf({
    'shop-1': entry('shop-1'),
    'shop-2': entry('shop-2', {latest: null, online: null, status: null}),
    'shop-3': entry('shop-3', {online: false, status: ledgerStatus('shop-3', {state: 'waiting', target: null,
                                                                              shown: null, serial: null, rows: []})}),
  }));
  assert.equal(read.at, '2026-03-02T10:15:01.000Z');
  assert.deepEqual([...read.shops.keys()], ['shop-1', 'shop-2', 'shop-3']);
  const one = read.shops.get('shop-1');
  assert.deepEqual(one.latest, {table: 7, stamp: 1772446500250, digest, publishedAt: latest.published_at, by: 'hq'});
  assert.equal(one.online, true);
  // The board's rows are known by count alone until the shop's own status comes.
  assert.deepEqual(one.status, {...agentStatus('shop-1'), rows: [1, 2].map((row) => ({row, buying: null, selling: null}))});
  assert.deepEqual(read.shops.get('shop-2'), {latest: null, online: null, status: null});
  assert.equal(read.shops.get('shop-3').status.rows.length, 0);
  // The codes of an agent with a layout come as its own status gives them.
  const codes = [{row: 1, code: 'USD'}, {row: 2, code: 'EUR'}];
  const coded = readSummary(summaryOf({s: entry('s', {status: ledgerStatus('s', {codes})})}));
  assert.deepEqual(coded.shops.get('s').status.codes, codes);
  // A table recorded before the stamps.
  const unstamped = readSummary(summaryOf({s: entry('s', {latest: {...latest, stamp: null}})}));
  assert.equal(unstamped.shops.get('s').latest.stamp, null);
  // Its bytes as the broker hands them read the same.
  assert.deepEqual(readSummary(new TextEncoder().encode(summaryOf({'shop-1': entry('shop-1')}))).shops.get('shop-1'), one);
});

test('an entry of another shape is left out, and the other shops are still read', () => {
  const noCount = ledgerStatus('s');
  delete noCount.board_rows;
  const cases = [
    ['latest-missing', (() => { const e = entry('s'); delete e.latest; return e; })()],
    ['latest-array', entry('s', {latest: [latest]})],
    ['table-text', entry('s', {latest: {...latest, table: '7'}})],
    ['table-negative', entry('s', {latest: {...latest, table: -1}})],
    ['stamp-fraction', entry('s', {latest: {...latest, stamp: 1.5}})],
    ['stamp-text', entry('s', {latest: {...latest, stamp: '12'}})],
    ['digest-short', entry('s', {latest: {...latest, digest: 'abc'}})],
    ['digest-upper', entry('s', {latest: {...latest, digest: 'AB'.repeat(32)}})],
    ['published-words', entry('s', {latest: {...latest, published_at: 'wczoraj'}})],
    ['by-number', entry('s', {latest: {...latest, by: 5}})],
    ['by-empty', entry('s', {latest: {...latest, by: ''}})],
    ['online-text', entry('s', {online: '1'})],
    ['online-missing', (() => { const e = entry('s'); delete e.online; return e; })()],
    ['status-rows', entry('s', {status: {...ledgerStatus('s'), rows: []}})],
    ['status-no-count', entry('s', {status: noCount})],
    ['status-count-huge', entry('s', {status: {...ledgerStatus('s'), board_rows: 33}})],
    ['status-count-text', entry('s', {status: {...ledgerStatus('s'), board_rows: '10'}})],
    ['status-state', entry('s', {status: {...ledgerStatus('s'), state: 'constructor'}})],
    ['status-other-shop', entry('s', {status: ledgerStatus('shop-9')})],
    ['status-text', entry('s', {status: 'shown'})],
    ['entry-array', [entry('s')]],
    ['entry-null', null],
  ];
  for (const [name, bad] of cases) {
    const read = readSummary(summaryOf({'shop-1': entry('shop-1'), s: bad}));
    assert.deepEqual([...read.shops.keys()], ['shop-1'], name);
  }
  // Ids no agent takes as --shop.
  for (const id of ['Shop-1', 'shop.4', 'sklep 5', 'x'.repeat(65), '']) {
    const read = readSummary(summaryOf({[id]: entry(id), 'shop-1': entry('shop-1')}));
    assert.deepEqual([...read.shops.keys()], ['shop-1'], id);
  }
});

test('what is no summary reads as none', () => {
  for (const payload of ['', 'null', '[]', '"summary"', '{"at":"2026-03-02T10:15:01Z"}',
                         '{"at":"2026-03-02T10:15:01Z","shops":[]}', '{"shops":{}}', '{"at":5,"shops":{}}',
                         summaryOf({}).slice(0, 20), `{"__proto__":${summaryOf({})}}`]) {
    assert.equal(readSummary(payload), null, payload);
  }
  assert.deepEqual(readSummary(summaryOf({})).shops, new Map());
});

test('the ledger\'s presence says live, stopped, or nothing', () => {
  const cases = [
    ['{"live":true,"host":"hq1","pid":5,"since":"2026-03-02T10:15:00.000Z","beat":"2026-03-02T10:15:30.000Z"}', 'live'],
    ['{"live":false}', 'down'],
    ['', null],
    ['{"live":"false"}', null],
    ['{"live":1}', null],
    ['[{"live":true}]', null],
    ['live', null],
  ];
  for (const [payload, expected] of cases) assert.equal(readPresence(payload), expected, payload);
});

test('a shop is behind headquarters when its board shows another table than hq\'s latest', () => {
  const shows = (shown, changes = {}) => ({...agentStatus('s', {shown, ...changes})});
  const cases = [
    [latest, shows(digest), false],
    [latest, shows(older), true],
    [latest, shows(null, {state: 'waiting', target: null}), true],
    // Sending hq's table still shows the old one.
    [latest, shows(older, {state: 'sending', target: digest}), true],
    [null, shows(older), false],
    [latest, null, false],
    [latest, {unreadable: true}, false],
  ];
  for (const [hq, status, expected] of cases) assert.equal(behind(hq, status), expected, JSON.stringify(status));
});
