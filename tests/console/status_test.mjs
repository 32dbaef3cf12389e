// The console's reading of a shop's status (web/status.js) as values, under
// Node: what the agent writes is taken whole, anything else is unreadable.
//   node status_test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {tablicaStatus} from '../../web/status.js';
import {agentStatus, Malformed} from './statuses.mjs';

// The page's own module, as console.js imports it.
const {read, Unreadable} = tablicaStatus;
const bytes = (text) => new TextEncoder().encode(text);

test('a status as the agent writes it is taken whole, from its bytes or its text', () => {
  const status = agentStatus('shop-1');
  assert.deepEqual(read(bytes(JSON.stringify(status)), 'shop-1'), status);
  assert.deepEqual(read(JSON.stringify(status), 'shop-1'), status);
});

test('what the agent writes besides: no table, rows it lost track of, problems', () => {
  const cases = [
    agentStatus('s', {state: 'waiting', target: null, shown: null, serial: null, rows: []}),
    agentStatus('s', {serial: 0}),
    agentStatus('s', {state: 'sending', rows: [{row: 1, buying: null, selling: null}]}),
    agentStatus('s', {state: 'rejected', problems: ['tabela: linia 2: pole 2 (kupno): znak \'x\'']}),
    agentStatus('s', {state: 'unreachable', problems: ['nie znaleziono tablicy: brak urzadzenia']}),
    agentStatus('s', {rows: Array.from({length: 32}, (_, i) => ({row: i + 1, buying: '1', selling: '2'}))}),
    agentStatus('s', {at: '2026-03-02T10:15:00.250Z'}),
  ];
  for (const status of cases) assert.deepEqual(read(JSON.stringify(status), 's'), status);
  // A row given as null is a row nobody knows, in its place.
  const lost = agentStatus('s', {rows: [null, {row: 2, buying: '4', selling: '5'}]});
  assert.deepEqual(read(JSON.stringify(lost), 's').rows,
                   [{row: 1, buying: null, selling: null}, {row: 2, buying: '4', selling: '5'}]);
  // An agent from before headquarters' stamps writes no serial.
  const {serial, ...unstamped} = agentStatus('s');
  assert.equal(typeof serial, 'number');
  assert.deepEqual(read(JSON.stringify(unstamped), 's'), {...unstamped, serial: null});
});

test('keys the agent does not write are left out, a __proto__ among them', () => {
  const status = agentStatus('s');
  const text = JSON.stringify({...status, later: {x: 1}}).replace(/}$/, ',"__proto__":{"state":"x"}}');
  const taken = read(text, 's');
  assert.deepEqual(taken, status);
  assert.equal(Object.getPrototypeOf(taken), Object.prototype);
  assert.equal(Object.getPrototypeOf(taken.rows[0]), Object.prototype);
});

test('an empty payload is a status cleared, not an unreadable one', () => {
  assert.equal(read(bytes(''), 's'), null);
  assert.equal(read('', 's'), null);
});

test('every malformed status is unreadable', () => {
  for (const [id, payload] of Malformed) {
    assert.equal(read(bytes(payload(id)), id), Unreadable, id);
  }
});

// An agent given a layout writes its codes by row; a row it has no code for
// is left out of them.
const Codes = [{row: 1, code: 'USD'}, {row: 2, code: 'EUR'}, {row: 5, code: 'XAU1'}];

test('the codes of an agent with a layout are taken, in row order; without them none', () => {
  for (const codes of [Codes, [], Array.from({length: 32}, (_, i) => ({row: i + 1, code: 'C' + i}))]) {
    const status = agentStatus('s', {codes});
    assert.deepEqual(read(JSON.stringify(status), 's'), status);
  }
  assert.equal(Object.hasOwn(read(JSON.stringify(agentStatus('s')), 's'), 'codes'), false);
  const extra = read(JSON.stringify(agentStatus('s', {codes: [{row: 1, code: 'USD', name: 'x'}]})), 's');
  assert.deepEqual(extra.codes, [{row: 1, code: 'USD'}]);
});

test('codes of any other shape make the status unreadable, as a malformed serial does', () => {
  const cases = [
    ['object', {0: {row: 1, code: 'USD'}}],
    ['null', null],
    ['text', 'USD'],
    ['too-many', Array.from({length: 33}, (_, i) => ({row: (i % 32) + 1, code: 'USD'}))],
    ['row-zero', [{row: 0, code: 'USD'}]],
    ['row-33', [{row: 33, code: 'USD'}]],
    ['row-fraction', [{row: 1.5, code: 'USD'}]],
    ['row-text', [{row: '1', code: 'USD'}]],
    ['no-row', [{code: 'USD'}]],
    ['no-code', [{row: 1}]],
    ['code-empty', [{row: 1, code: ''}]],
    ['code-long', [{row: 1, code: 'ABCDEFGHI'}]],
    ['code-lower', [{row: 1, code: 'usd'}]],
    ['code-number', [{row: 1, code: 840}]],
    ['code-markup', [{row: 1, code: '<b>'}]],
    ['rows-backwards', [{row: 2, code: 'EUR'}, {row: 1, code: 'USD'}]],
    ['row-twice', [{row: 1, code: 'USD'}, {row: 1, code: 'EUR'}]],
    ['entry-array', [[1, 'USD']]],
  ];
  for (const [name, codes] of cases) {
    assert.equal(read(JSON.stringify(agentStatus('s', {codes})), 's'), Unreadable, name);
  }
});
