// The overview's order: shop ids as a person reads them (shop-2 before
// shop-10), and a line's columns compared for sorting by any of them. Pure
// functions of the lines, so that Node can check them without a page.
'use strict';

export const tablicaSort = (function () {
  const Chunk = /\d+|\D+/g;

  // Runs of digits compare as numbers, of any length (no Number() loss),
  // the rest by code unit; equal that way, leading zeros and then the plain
  // text decide, so that no two different ids compare equal.
  function naturalCompare(a, b) {
    const x = a.match(Chunk) || [];
    const y = b.match(Chunk) || [];
    for (let i = 0; i < x.length && i < y.length; ++i) {
      const p = x[i], q = y[i];
      const digits = p[0] >= '0' && p[0] <= '9' && q[0] >= '0' && q[0] <= '9';
      if (digits) {
        const m = p.replace(/^0+/, ''), n = q.replace(/^0+/, '');
        if (m.length !== n.length) return m.length - n.length;
        if (m !== n) return m < n ? -1 : 1;
      } else if (p !== q) {
        return p < q ? -1 : 1;
      }
    }
    if (x.length !== y.length) return x.length - y.length;
    return a < b ? -1 : a > b ? 1 : 0;
  }

  // line: {id, rank, online: true/false/null, state: text, at: ms or NaN,
  // problems: text}. Each column's key; null sorts last either way.
  const Keys = {
    id: (line) => line.id,
    online: (line) => (line.online === true ? 0 : line.online === false ? 1 : null),
    state: (line) => line.state || null,
    age: (line) => (Number.isFinite(line.at) ? -line.at : null),  // the newest change first
    problems: (line) => line.problems || null,
  };
  const Columns = Object.keys(Keys);

  // What needs attention first, then the id.
  function attentionCompare(a, b) {
    return a.rank - b.rank || naturalCompare(a.id, b.id);
  }

  // A comparator of lines by column, 'ascending' or 'descending'; an unknown
  // column or none is the attention order. Ties keep the attention order.
  function comparator(column, direction) {
    const key = Keys[column];
    if (!key) return attentionCompare;
    const sign = direction === 'descending' ? -1 : 1;
    return (a, b) => {
      const x = key(a), y = key(b);
      if (x !== y) {
        if (x === null) return 1;
        if (y === null) return -1;
        const order = typeof x === 'number' ? x - y : naturalCompare(x, y);
        if (order !== 0) return sign * order;
      }
      return attentionCompare(a, b);
    };
  }

  // The next sort of a column's header clicked: ascending, descending, then
  // back to the attention order.
  function nextSort(current, column) {
    if (current.column !== column) return {column, direction: 'ascending'};
    if (current.direction === 'ascending') return {column, direction: 'descending'};
    return {column: null, direction: null};
  }

  return {naturalCompare, comparator, nextSort, Columns};
})();
