// Times as an office types and reads them, in the browser's own zone, and
// as the ledger takes them (milliseconds since 1970) and gives them (ISO
// 8601 UTC). Pure, so that Node can check it in any zone (TZ).
'use strict';

export const tablicaSchedule = (function () {
  const Field = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?)?$/;

  // value: an <input type="datetime-local"> or <input type="date"> value, a
  // date alone meaning its midnight. {ms} for a time, {empty} for none, or
  // {problem: 'skipped'} for a local time the clocks skip (a spring night),
  // {problem: 'unreadable'} for anything else. A time that happens twice (an
  // autumn night) is its first.
  function msOfLocal(value) {
    const text = String(value || '').trim();
    if (!text) return {empty: true};
    const match = Field.exec(text);
    if (!match) return {problem: 'unreadable'};
    const [year, month, day, hour, minute, second] = match.slice(1).map((part) => Number(part || 0));
    const date = new Date(year, month - 1, day, hour, minute, second);
    if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) {
      return {problem: 'unreadable'};
    }
    if (date.getHours() !== hour || date.getMinutes() !== minute) return {problem: 'skipped'};
    // Date takes the later of a time that happens twice in some engines:
    // the hour before, if it reads the same, is the first.
    const earlier = new Date(date.getTime() - 3600000);
    if (earlier.getHours() === hour && earlier.getMinutes() === minute) return {ms: earlier.getTime()};
    return {ms: date.getTime()};
  }

  const two = (number) => String(number).padStart(2, '0');

  // A time (ISO string or ms) as the office reads it: 18.12.2026, 09:30, in
  // the browser's zone; seconds only when they are not zero.
  function localText(time) {
    const date = new Date(typeof time === 'number' ? time : Date.parse(time));
    if (Number.isNaN(date.getTime())) return '?';
    const seconds = date.getSeconds() ? ':' + two(date.getSeconds()) : '';
    return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}, ` +
           `${two(date.getHours())}:${two(date.getMinutes())}${seconds}`;
  }

  // A moment as a datetime-local value (to the minute), and its day as a date value.
  function localField(ms) {
    const date = new Date(ms);
    return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T` +
           `${two(date.getHours())}:${two(date.getMinutes())}`;
  }
  const localDay = (ms) => localField(ms).slice(0, 10);

  return {msOfLocal, localText, localField, localDay};
})();
