// A send's outcome (web/summary.js) as values, under Node: each shop's from
// its status and online flag, when the send is over, and which shops a row
// above their boards is about.
//   node summary_test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {tablicaSummary} from '../../web/summary.js';

import {agentStatus} from './statuses.mjs';

// The page's own module, as console.js imports it.
const {outcomeOf, summarize, problemsByShop} = tablicaSummary;

const sent = 'cd'.repeat(32);
const before = 'ab'.repeat(32);

test('each shop\'s outcome', () => {
  const cases = [
    ['shown', {online: true, status: agentStatus('s', {target: sent, shown: sent})}, false, 'confirmed'],
    ['shown though offline since', {online: false, status: agentStatus('s', {target: sent, shown: sent})}, false,
     'confirmed'],
    ['rejected', {online: true, status: agentStatus('s', {state: 'rejected', target: sent, shown: before,
                                                           problems: ['tabela: linia 2: ...']})}, false, 'refused'],
    ['unreachable', {online: true, status: agentStatus('s', {state: 'unreachable', target: sent, shown: before,
                                                              problems: ['nie znaleziono tablicy']})}, false,
     'refused'],
    ['refused by the broker', {online: true, status: null}, true, 'refused'],
    ['offline, the old table shown', {online: false, status: agentStatus('s')}, false, 'offline'],
    ['offline, never reported', {online: false, status: null}, false, 'offline'],
    ['a rejection of an earlier table', {online: true, status: agentStatus('s', {state: 'rejected', target: before,
                                                                                  problems: ['x']})}, false,
     'waiting'],
    ['sending it', {online: true, status: agentStatus('s', {state: 'sending', target: sent, shown: before})}, false,
     'waiting'],
    ['not heard of', undefined, false, 'waiting'],
    ['unreadable status, online unknown', {online: null, status: {unreadable: true}}, false, 'waiting'],
  ];
  for (const [name, shop, brokerRefused, outcome] of cases) {
    assert.equal(outcomeOf(shop, sent, brokerRefused), outcome, name);
  }
});

test('the send is over when no shop still waits, or at its bound', () => {
  const cases = [
    [['confirmed', 'offline', 'refused'], 100, false, true, {confirmed: 1, refused: 1, offline: 1, waiting: 0}],
    [['confirmed', 'waiting'], 29999, false, false, {confirmed: 1, refused: 0, offline: 0, waiting: 1}],
    [['confirmed', 'waiting'], 30000, false, true, {confirmed: 1, refused: 0, offline: 0, waiting: 1}],
    [[], 0, false, true, {confirmed: 0, refused: 0, offline: 0, waiting: 0}],
  ];
  for (const [outcomes, elapsed, , over, counts] of cases) {
    const summary = summarize(outcomes, elapsed, 30000);
    assert.equal(summary.over, over, outcomes.join(' '));
    assert.deepEqual(summary.counts, counts);
    assert.equal(summary.total, outcomes.length);
  }
});

test('a row above some boards names those shops, the table\'s own problems none', () => {
  const own = {line: 2, place: 'linia 2', text: 'pole 2 (kupno): znak \'x\''};
  const above = (line, row, rows) => ({line, place: `linia ${line}`,
                                       text: `wiersz ${row} jest poza tablica, ktora ma ${rows} wierszy`});
  const checks = [
    {rows: 32, problems: [own]},
    {rows: 10, problems: [own, above(3, 12, 10)]},
    {rows: 4, problems: [above(1, 5, 4), own, above(3, 12, 4)]},
  ];
  const shops = new Map([[10, ['shop-1', 'shop-10']], [4, ['shop-4']]]);
  assert.deepEqual(problemsByShop(checks, shops), [
    {...above(1, 5, 4), shops: ['shop-4']},
    {...own, shops: []},
    {...above(3, 12, 10), shops: ['shop-1', 'shop-10']},
    {...above(3, 12, 4), shops: ['shop-4']},
  ]);
  assert.deepEqual(problemsByShop([{rows: 32, problems: [own]}], new Map()), [{...own, shops: []}]);
});
