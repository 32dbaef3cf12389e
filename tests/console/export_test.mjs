// The overview's CSV file (web/export.js) as values, under Node: what a
// Polish spreadsheet opens as the lines shown.
//   node export_test.mjs
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {tablicaExport} from '../../web/export.js';

// The page's own module, as console.js imports it.
const {csv, field} = tablicaExport;

test('a field quoted only where it must be, a formula defused', () => {
  const cases = [
    ['shop-1', 'shop-1'],
    ['', ''],
    [null, ''],
    [12, '12'],
    ['a;b', '"a;b"'],
    ['powiedzial "nie"', '"powiedzial ""nie"""'],
    ['dwie\nlinie', '"dwie\nlinie"'],
    ['cr\r', '"cr\r"'],
    [' spacja', '" spacja"'],
    ['zażółć gęślą jaźń', 'zażółć gęślą jaźń'],
    ['4,0512', '4,0512'],
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['+1', "'+1"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['-1+2', "'-1+2"],
    ['-', '-'],
  ];
  for (const [value, written] of cases) assert.equal(field(value), written, JSON.stringify(value));
});

test('the file: a byte order mark, a header, ; between fields, CR LF after every line', () => {
  const text = csv(['Sklep', 'Problemy'], [['shop-2', 'a; "b"'], ['shop-10', '']]);
  assert.equal(text, '\uFEFFSklep;Problemy\r\nshop-2;"a; ""b"""\r\nshop-10;\r\n');
  assert.deepEqual([...new TextEncoder().encode(text).slice(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(csv(['Sklep'], []), '\uFEFFSklep\r\n');
});
