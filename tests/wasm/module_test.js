// The console's module (tablica.js) against tablica-fill itself: for each
// rates file, what the module's checkTableAsFill says of it, word for word,
// and the preview it draws of it is what `tablica-fill --dry-run --svg -`
// says on standard error and prints on standard output; checkTable, the
// page's, reads it the same and says it in the page's words; boardSvg of a
// status's rows is the fill's picture of the table that sets those rows.
//   node module_test.js TABLICA_JS TABLICA_FILL WORK_FOLDER
'use strict';
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const [modulePath, fillPath, workFolder] = process.argv.slice(2);
if (!modulePath || !fillPath || !workFolder) {
  console.error('usage: node module_test.js TABLICA_JS TABLICA_FILL WORK_FOLDER');
  process.exit(2);
}
if (!fs.existsSync(modulePath)) {
  // The leg builds it first (scripts/build_wasm.sh); without it there is nothing to test.
  console.error(`${modulePath} is not built: run scripts/build_wasm.sh`);
  process.exit(77);
}

function utf16le(text) {
  return Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
}

// Windows-1250: the letters a spreadsheet writes a Polish header with.
function cp1250(text) {
  const letters = {'ż': 0xbf, 'ó': 0xf3, 'ł': 0xb3, 'ś': 0x9c, 'ą': 0xb9};
  return Buffer.from([...text].map((c) => letters[c] ?? c.charCodeAt(0)));
}

const manyBadLines = Array.from({length: 25}, (_, i) => `${i + 1};4,1x;4,20\n`).join('');

// Rates files, each read by the module and by the fill.
const files = [
  {name: 'good rows, the no-sale sign and dashes', rates: '1;4,10;4,20\n2;3.95;4.05.\n3;-;-\n32;12345;1\n'},
  {name: 'rows in another order', rates: '7;1;2\n2;3;4\n'},
  {name: 'bad lines', rates: '1;4,1x;4,20\n2;4,10\n3;4..1;5\n99;1;1\n4;1,00;2,00\n4;1;1\n'},
  {name: 'more bad lines than are named', rates: manyBadLines},
  {name: 'a layout', layout: 'EUR;2\nusd;1\n# comment\nGBP;5\n', rates: 'usd;4,10;4,20\nEUR;4,30;4,40\n',
   codes: [{row: 1, code: 'USD'}, {row: 2, code: 'EUR'}, {row: 5, code: 'GBP'}]},
  {name: 'a code the layout lacks, a bad layout line', layout: 'Kod;Wiersz\nUSD;1\nUSD;2\nEUR;x\nPLN;1\n',
   rates: 'USD;4,10;4,20\nGBP;5;5\n', codes: [{row: 1, code: 'USD'}]},
  {name: 'more bad layout lines than are named', layout: manyBadLines, rates: '1;1;1\n', codes: []},
  {name: 'UTF-16 with a title and a header', rates: utf16le('Kurs dnia\nWaluta;Kupno;Sprzedaż\n1;4,10;4,20\n')},
  {name: 'Windows-1250 header', rates: cp1250('Nr;Kupno;Sprzedaż\n1;4,10;4,20\n')},
  {name: 'a spreadsheet paste: tabs, decimal commas', rates: 'Nr\tKupno\tSprzedaz\n1\t4,10\t4,20\n2\t"3,5"\t3,9\n'},
  {name: 'an empty file', rates: ''},
  {name: 'bytes of no encoding read', rates: Buffer.from([0x31, 0x3b, 0x00, 0x3b, 0x31, 0x0a])},
];

// Status rows, as tablica-agent publishes them: "" a blanked row, null unknown.
const statuses = [
  {name: 'every row known', rowCount: 3,
   rows: [{row: 1, buying: '4,10', selling: '4,20'}, {row: 2, buying: '3,95', selling: '4,05.'},
          {row: 3, buying: '', selling: ''}]},
  {name: 'rows not known', rowCount: 4,
   rows: [{row: 1, buying: null, selling: null}, {row: 2, buying: '1,5', selling: '-'},
          {row: 3, buying: null, selling: null}, {row: 4, buying: '', selling: ''}]},
  {name: 'a board of 32 rows', rowCount: 32,
   rows: Array.from({length: 32}, (_, i) => ({row: i + 1, buying: `${i},5`, selling: `${i + 1}.`}))},
  {name: 'nothing known', rowCount: 32, rows: [{row: 1, buying: null, selling: null}]},
  {name: 'a board of 10 rows nobody knows', rowCount: 10,
   rows: Array.from({length: 10}, (_, i) => ({row: i + 1, buying: null, selling: null}))},
  {name: 'a row past the board\'s own', rowCount: 2,
   rows: [{row: 1, buying: '1', selling: '2'}, {row: 2, buying: '3', selling: '4'}, {row: 3, buying: '5', selling: '6'}]},
  {name: 'codes beside rows', rowCount: 32,
   rows: [{row: 1, buying: '4,10', selling: '4,20', code: 'USD'}, {row: 3, code: 'EUR'}]},
];

// The picture's row lines, one a row, each beginning with the row's number.
const rowLines = (svg) => svg.split('\n').filter((line) => line.startsWith('<text x="52"') &&
                                                              line.includes('font-size="22"'));

// Rows the agent refuses on a smaller board, and a payload it refuses unread.
const agentChecks = [
  {name: 'a row above a board of 4', rates: '1;1;1\n5;2;2\n', maxRows: 4,
   problems: [{line: 2, place: 'linia 2', text: 'wiersz 5 jest poza tablicą, która ma 4 wiersze'}]},
  {name: 'every row on a board of 32', rates: '1;1;1\n32;2;2\n', maxRows: 32, problems: []},
  {name: 'a payload over 64 KiB', rates: '#'.repeat(64 * 1024 + 1), maxRows: 32,
   problems: [{line: 0, place: '', text: '65537 bajtów, więcej niż 65536'}]},
];

// Pastes as the page words their problems: Polish with its letters, no
// option names, a tab-split paste not told of semicolons. Each problem as
// "place: text", the layout's whole.
const manyBadLayoutLines = Array.from({length: 25}, (_, i) => `K${i};1\n`).join('');
const pageWordings = [
  {name: 'a tab-split paste short of a column, a bad selling rate',
   rates: '1\t4,10\n2\t4,10\t4,2x\n',
   problems: ['linia 1: podział tabulatorem daje 2 pola zamiast trzech (wiersz, kupno, sprzedaż); ' +
                  'w arkuszu każde pole musi być w osobnej kolumnie',
              'linia 2: pole 3 (sprzedaż): znak \'x\', którego tablica nie pokaże']},
  {name: 'a comma-split line of five fields', rates: '5,4,1234,4,2345\n',
   problems: ['linia 1: podział przecinkiem daje 5 pól zamiast trzech (wiersz, kupno, sprzedaż); ' +
                  'rozdziel pola średnikiem (;) albo wklej kolumny z arkusza']},
  {name: 'an ambiguous line', rates: '5\t,4\t,4\n',
   problems: ['linia 1: linia niejednoznaczna: tabulator daje pola \'5\', \',4\', \',4\', a przecinek pola ' +
                  '\'5\', \'4\', \'4\'; w arkuszu każde pole musi być w osobnej kolumnie']},
  {name: 'a code and no layout', rates: 'EUR\t4,10\t4,20\n',
   problems: ['linia 1: pole 1 (wiersz): kod waluty EUR, a nie podano układu: wpisz go w polu „Układ” ' +
                  '(kod;wiersz) albo podaj numer wiersza']},
  {name: 'a code the layout lacks, bad layout lines', layout: 'USD\t1\t2\nEUR;1\nPLN;1\n',
   rates: 'GBP;1;1\n',
   problems: ['linia 1: pole 1 (wiersz): kodu waluty GBP nie ma w układzie'],
   layoutProblems: ['układ, linia 1: podział tabulatorem daje 3 pola zamiast dwóch (kod, wiersz); ' +
                        'w arkuszu każde pole musi być w osobnej kolumnie',
                    'układ, linia 3: wiersz 1 ma już kod EUR z linii 2']},
  {name: 'more bad lines than are named', rates: manyBadLines, layout: manyBadLayoutLines + 'x\n',
   more: '… i 5 dalszych błędów', layoutMore: 'układ: … i 6 dalszych błędów'},
  {name: 'nothing but a comment', rates: '# kursy\n',
   problems: ['tabela nie zawiera żadnego wiersza z kursami']},
];

fs.mkdirSync(workFolder, {recursive: true});
let fileCount = 0;
function written(content) {
  const file = path.join(workFolder, `input${++fileCount}.txt`);
  fs.writeFileSync(file, content);
  return file;
}

function runFill(rates, layout) {
  const ratesFile = written(rates);
  const layoutFile = layout === undefined ? null : written(layout);
  const args = ['--dry-run', '--svg', '-', ...(layoutFile ? ['--layout', layoutFile] : []), 'USB', ratesFile];
  const run = childProcess.spawnSync(fillPath, args, {encoding: 'utf8'});
  if (run.error) throw run.error;
  return {status: run.status, stdout: run.stdout, said: said(run.stderr, ratesFile, layoutFile)};
}

// The fill's standard error, each line taken back to the file it names:
// problems as {line, said: what follows the file's name}, the count of
// those not named as the line that says it.
function said(stderr, ratesFile, layoutFile) {
  const empty = () => ({problems: [], more: '', skipped: ''});
  const files = {rates: empty(), layout: empty()};
  for (const line of stderr.split('\n').filter((l) => l !== '')) {
    const which = layoutFile && line.startsWith(`${layoutFile}: `) ? 'layout' : 'rates';
    const source = which === 'layout' ? layoutFile : ratesFile;
    assert.ok(line.startsWith(`${source}: `), `the fill said: ${line}`);
    const rest = line.slice(source.length + 2);
    const numbered = /^linia (\d+): /.exec(rest);
    if (/^\.\.\. i \d+ dalsz/.test(rest)) {
      files[which].more = rest;
    } else if (rest.startsWith('pominieto linie ')) {
      files[which].skipped = rest;
    } else {
      files[which].problems.push({line: numbered ? Number(numbered[1]) : 0, said: rest});
    }
  }
  return files;
}

// The module takes a file's bytes as the page has them from a file.
const asBytes = (content) => (typeof content === 'string' ? content : new Uint8Array(content));

function tableOf(rows) {
  return rows.filter((r) => typeof r.buying === 'string').map((r) => `${r.row};${r.buying};${r.selling}\n`).join('');
}

async function main() {
  const TablicaModule = require(path.resolve(modulePath));
  const tablica = await TablicaModule();
  const darkBoard = runFill('1;;\n').stdout;  // a blanked row draws as the dark board does
  const cases = [];
  for (const file of files) {
    cases.push([`checkTable: ${file.name}`, () => {
      const fill = runFill(file.rates, file.layout);
      const layout = file.layout === undefined ? '' : asBytes(file.layout);
      const checked = tablica.checkTableAsFill(asBytes(file.rates), layout, 32);
      // The line's name and the problem, as the fill says them.
      assert.deepEqual(checked.problems.map((p) => ({line: p.line, said: p.place ? `${p.place}: ${p.text}` : p.text})),
                       fill.said.rates.problems);
      for (const problem of checked.problems) assert.equal(problem.place === '', problem.line === 0);
      assert.equal(checked.more, fill.said.rates.more);
      // The layout's, whole, as the console names the layout.
      assert.deepEqual(checked.layout.problems.map((p) => ({line: p.line, said: p.text})),
                       fill.said.layout.problems.map((p) => ({line: p.line,
                                                              said: (p.line ? 'uklad, ' : 'uklad: ') + p.said})));
      assert.equal(checked.layout.more, fill.said.layout.more && 'uklad: ' + fill.said.layout.more);
      if (file.codes) assert.deepEqual(checked.layout.rows, file.codes);
      assert.equal(checked.good, fill.status === 0);
      // The page's words of the same reading: the same lines, rows and picture.
      const paged = tablica.checkTable(asBytes(file.rates), layout, 32);
      const places = (problems) => problems.map((p) => [p.line, p.place]);
      assert.deepEqual(places(paged.problems), places(checked.problems));
      assert.deepEqual(paged.layout.problems.map((p) => p.line), checked.layout.problems.map((p) => p.line));
      assert.equal(paged.more === '', checked.more === '');
      assert.equal(paged.layout.more === '', checked.layout.more === '');
      assert.equal(paged.skipped === '', checked.skipped === '');
      assert.deepEqual([paged.good, paged.rows, paged.preview, paged.layout.rows],
                       [checked.good, checked.rows, checked.preview, checked.layout.rows]);
      if (fill.status === 0) {
        // Only a good file's dry run says what it skipped.
        assert.equal(checked.skipped, fill.said.rates.skipped);
        assert.equal(checked.layout.skipped, fill.said.layout.skipped);
        assert.equal(checked.preview, fill.stdout);
        const rowNumbers = checked.rows.map((r) => r.row);
        assert.deepEqual(rowNumbers, [...rowNumbers].sort((a, b) => a - b), 'rows in row order');
        assert.equal(tablica.boardSvg(checked.rows, 32), fill.stdout, 'its rows draw its board');
      } else {
        assert.equal(fill.stdout, '');
        assert.equal(checked.preview, darkBoard);
      }
    }]);
  }
  for (const status of statuses) {
    cases.push([`boardSvg: ${status.name}`, () => {
      const table = tableOf(status.rows.filter((r) => r.row <= status.rowCount));
      const expected = table === '' ? darkBoard : runFill(table).stdout;
      assert.notEqual(expected, '');
      const drawn = tablica.boardSvg(status.rows, status.rowCount);
      const unknown = (row) => status.rows.some((r) => r.row === row && r.buying === null && r.selling === null);
      const codeOf = (row) => status.rows.find((r) => r.row === row && r.code)?.code;
      const wholeBoard = status.rowCount === 32 && !status.rows.some((r) => unknown(r.row) || r.code);
      // The fill's own picture, when the status is a board it could draw.
      if (wholeBoard) assert.equal(drawn, expected);
      // Else the board's own rows, each the fill's, hatched or with its code.
      assert.match(drawn, new RegExp(` height="${140 + 60 * status.rowCount}" `));
      const rows = rowLines(drawn);
      const fillRows = rowLines(expected);
      assert.equal(rows.length, status.rowCount);
      for (const [i, line] of rows.entries()) {
        if (unknown(i + 1)) {
          assert.match(line, /class="unknown"/);
          assert.doesNotMatch(line, /<use /);
        } else {
          assert.ok(line.startsWith(fillRows[i]), `row ${i + 1}: ${line}`);
          assert.equal(line.slice(fillRows[i].length), codeOf(i + 1) ? `<text x="468" y="${i * 60 + 125}" ` +
                       `text-anchor="start" font-size="20">${codeOf(i + 1)}</text>` : '');
        }
      }
      assert.equal(drawn.includes('>NIEZNANY<'), status.rows.some((r) => unknown(r.row)));
    }]);
  }
  for (const check of agentChecks) {
    cases.push([`checkTable as the agent checks: ${check.name}`, () => {
      const checked = tablica.checkTable(check.rates, '', check.maxRows);
      assert.deepEqual(checked.problems, check.problems);
      assert.equal(checked.good, check.problems.length === 0);
    }]);
  }
  for (const wording of pageWordings) {
    cases.push([`checkTable in the page's words: ${wording.name}`, () => {
      const checked = tablica.checkTable(wording.rates, wording.layout || '', 32);
      const said = (problems) => problems.map((p) => (p.place ? `${p.place}: ${p.text}` : p.text));
      if (wording.problems) assert.deepEqual(said(checked.problems), wording.problems);
      if (wording.layoutProblems) assert.deepEqual(checked.layout.problems.map((p) => p.text), wording.layoutProblems);
      assert.equal(checked.more, wording.more ?? '');
      assert.equal(checked.layout.more, wording.layoutMore ?? '');
      for (const text of [...said(checked.problems), ...checked.layout.problems.map((p) => p.text), checked.more]) {
        assert.doesNotMatch(text, /--|srednik|pliku ukladu|^uklad|\.\.\. i /, text);
      }
    }]);
  }
  let failed = 0;
  for (const [name, run] of cases) {
    try {
      run();
      console.log(`ok ${name}`);
    } catch (error) {
      ++failed;
      console.log(`FAILED ${name}\n${error.message}`);
    }
  }
  console.log(`${cases.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
