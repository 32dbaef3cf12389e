// The overview's order (web/sort.js) as values, under Node: ids as a person
// reads them, and a sort by any column.
//   node sort_test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {tablicaSort} from '../../web/sort.js';

// The page's own module, as console.js imports it.
const {naturalCompare, comparator, nextSort} = tablicaSort;

test('ids in natural order', () => {
  const cases = [
    [['shop-10', 'shop-2', 'shop-1'], ['shop-1', 'shop-2', 'shop-10']],
    [['a10b2', 'a10b10', 'a9b99', 'a'], ['a', 'a9b99', 'a10b2', 'a10b10']],
    [['s-007', 's-7', 's-07', 's-6'], ['s-6', 's-007', 's-07', 's-7']],
    [['x-99999999999999999999', 'x-100000000000000000000'], ['x-99999999999999999999', 'x-100000000000000000000']],
    [['shop_2', 'shop-2', 'shop2', 'shop'], ['shop', 'shop2', 'shop-2', 'shop_2']],
    [['10', '9', 'b', 'a1'], ['9', '10', 'a1', 'b']],
  ];
  for (const [ids, sorted] of cases) assert.deepEqual([...ids].sort(naturalCompare), sorted, ids.join(' '));
  assert.equal(naturalCompare('shop-1', 'shop-1'), 0);
});

const lines = [
  {id: 'shop-10', rank: 5, online: true, state: 'pokazuje tabele', at: 3000, problems: ''},
  {id: 'shop-2', rank: 5, online: false, state: 'czeka na tabele', at: 1000, problems: 'b'},
  {id: 'shop-9', rank: 2, online: null, state: 'tabela odrzucona', at: NaN, problems: 'a'},
  {id: 'shop-1', rank: 5, online: true, state: 'pokazuje tabele', at: 2000, problems: ''},
];

test('a sort by each column, either way; ties and empty cells in their place', () => {
  const cases = [
    [null, null, ['shop-9', 'shop-1', 'shop-2', 'shop-10']],
    ['id', 'ascending', ['shop-1', 'shop-2', 'shop-9', 'shop-10']],
    ['id', 'descending', ['shop-10', 'shop-9', 'shop-2', 'shop-1']],
    ['online', 'ascending', ['shop-1', 'shop-10', 'shop-2', 'shop-9']],
    ['online', 'descending', ['shop-2', 'shop-1', 'shop-10', 'shop-9']],
    ['state', 'ascending', ['shop-2', 'shop-1', 'shop-10', 'shop-9']],
    ['age', 'ascending', ['shop-10', 'shop-1', 'shop-2', 'shop-9']],
    ['age', 'descending', ['shop-2', 'shop-1', 'shop-10', 'shop-9']],
    ['problems', 'ascending', ['shop-9', 'shop-2', 'shop-1', 'shop-10']],
    ['no such column', 'ascending', ['shop-9', 'shop-1', 'shop-2', 'shop-10']],
  ];
  for (const [column, direction, order] of cases) {
    assert.deepEqual([...lines].sort(comparator(column, direction)).map((line) => line.id), order,
                     `${column} ${direction}`);
  }
});

test('a header clicked again turns the order, then gives the attention order back', () => {
  let sort = {column: null, direction: null};
  const seen = [];
  for (const column of ['id', 'id', 'id', 'age', 'state']) {
    sort = nextSort(sort, column);
    seen.push(`${sort.column} ${sort.direction}`);
  }
  assert.deepEqual(seen, ['id ascending', 'id descending', 'null null', 'age ascending', 'state ascending']);
});
