// The console's times (web/schedule.js) under Node, in a Polish chain's zone:
// a typed local time to the ledger's milliseconds, the clocks' changes, and
// the ledger's ISO times as the office reads them.
//   node schedule_test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

// The browser's zone is the office's: here a Polish one, whatever the machine's.
process.env.TZ = 'Europe/Warsaw';
const {tablicaSchedule: S} = await import('../../web/schedule.js');

test('a typed local time is the ledger\'s milliseconds, the clocks\' changes said, never guessed', () => {
  const cases = [
    ['2026-12-18T09:30', {ms: Date.parse('2026-12-18T08:30:00Z')}],
    ['2026-07-01T09:30', {ms: Date.parse('2026-07-01T07:30:00Z')}],
    ['2026-12-18T09:30:15', {ms: Date.parse('2026-12-18T08:30:15Z')}],
    // A date alone, for "since that day": its midnight there.
    ['2026-12-18', {ms: Date.parse('2026-12-17T23:00:00Z')}],
    ['2024-03-31T01:59', {ms: Date.parse('2024-03-31T00:59:00Z')}],
    ['2024-03-31T02:30', {problem: 'skipped'}],
    ['2024-03-31T03:00', {ms: Date.parse('2024-03-31T01:00:00Z')}],
    // It happens twice: the first.
    ['2024-10-27T02:30', {ms: Date.parse('2024-10-27T00:30:00Z')}],
    ['', {empty: true}],
    ['  ', {empty: true}],
    ['2026-02-30T10:00', {problem: 'unreadable'}],
    ['2026-12-18T25:00', {problem: 'unreadable'}],
    ['18.12.2026 09:30', {problem: 'unreadable'}],
  ];
  for (const [typed, expected] of cases) assert.deepEqual(S.msOfLocal(typed), expected, typed);
});

test('the ledger\'s times as the office reads them, in its zone, and back into the fields', () => {
  const cases = [
    ['2026-12-18T08:30:00.000Z', '18.12.2026, 09:30'],
    ['2026-07-01T07:30:05.250Z', '01.07.2026, 09:30:05'],
    ['2024-10-27T00:30:00Z', '27.10.2024, 02:30'],
    ['2024-10-27T01:30:00Z', '27.10.2024, 02:30'],
    [Date.parse('2026-01-01T00:00:00Z'), '01.01.2026, 01:00'],
    ['not a time', '?'],
  ];
  for (const [time, expected] of cases) assert.equal(S.localText(time), expected, String(time));
  const ms = Date.parse('2026-12-18T08:30:00Z');
  assert.equal(S.localField(ms), '2026-12-18T09:30');
  assert.equal(S.localDay(ms), '2026-12-18');
  assert.deepEqual(S.msOfLocal(S.localField(ms)), {ms});
});
