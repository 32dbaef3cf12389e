// The console's words (web/texts.js) as values, under Node: Polish plurals,
// the accusative of the states, the filter with or without Polish letters,
// the page's wording of the module's file advice, and index.html holding no
// text of its own.
//   node texts_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {test} from 'node:test';

import {tablicaTexts as T} from '../../web/texts.js';

test('counts take the Polish plural: one, 2-4 but not 12-14, and the rest', () => {
  const cases = [
    [0, '0 oddziałów', '0 dni', '0 błędów'],
    [1, '1 oddział', '1 dzień', '1 błąd'],
    [2, '2 oddziały', '2 dni', '2 błędy'],
    [4, '4 oddziały', '4 dni', '4 błędy'],
    [5, '5 oddziałów', '5 dni', '5 błędów'],
    [11, '11 oddziałów', '11 dni', '11 błędów'],
    [12, '12 oddziałów', '12 dni', '12 błędów'],
    [14, '14 oddziałów', '14 dni', '14 błędów'],
    [21, '21 oddziałów', '21 dni', '21 błędów'],
    [22, '22 oddziały', '22 dni', '22 błędy'],
    [25, '25 oddziałów', '25 dni', '25 błędów'],
    [101, '101 oddziałów', '101 dni', '101 błędów'],
    [112, '112 oddziałów', '112 dni', '112 błędów'],
    [122, '122 oddziały', '122 dni', '122 błędy'],
  ];
  for (const [count, ...expected] of cases) {
    assert.deepEqual([T.Nouns.branch, T.Nouns.day, T.Nouns.error].map((forms) => T.counted(count, forms)),
                     expected, String(count));
  }
});

test('the texts made of counts say them in Polish', () => {
  const ids = (n) => Array.from({length: n}, (_, i) => `s${i + 1}`);
  const cases = [
    [T.ageText(59), '59 s temu'],
    [T.ageText(3 * 3600), '3 godz. temu'],
    [T.ageText(86400), '1 dzień temu'],
    [T.ageText(2 * 86400 + 5), '2 dni temu'],
    [T.countsText(1, 0), '(1 oddział, wymaga uwagi: 0)'],
    [T.countsText(22, 3), '(22 oddziały, wymaga uwagi: 3)'],
    [T.chosenText([]), 'Wybierz oddziały na liście oddziałów.'],
    [T.chosenText(ids(6)), 'Wybrane oddziały (6): s1, s2, s3, s4, s5 i 1 inny'],
    [T.chosenText(ids(7)), 'Wybrane oddziały (7): s1, s2, s3, s4, s5 i 2 inne'],
    [T.chosenText(ids(10)), 'Wybrane oddziały (10): s1, s2, s3, s4, s5 i 5 innych'],
    [T.sendText(1, 1, 3), 'Wysyłanie: nowe kursy na tablicy: 1 z 3; 1 błąd; czeka: 1.'],
    [T.sendText(2, 0, 2), 'Gotowe: nowe kursy na tablicy: 2 z 2; 0 błędów; czeka: 0.'],
  ];
  for (const [said, expected] of cases) assert.equal(said, expected);
});

test('a state says what the shop does with the table, in the accusative, once', () => {
  const a = 'a'.repeat(64), b = 'b'.repeat(64);
  const cases = [
    [{state: 'waiting', target: null, shown: null}, 'czeka na tabelę'],
    [{state: 'shown', target: null, shown: a}, 'pokazuje tabelę'],
    [{state: 'shown', target: a, shown: a}, 'pokazuje aktualną tabelę'],
    [{state: 'shown', target: a, shown: b}, 'pokazuje starszą tabelę'],
    [{state: 'sending', target: a, shown: b}, 'wysyła kursy na tablicę'],
    [{state: 'rejected', target: a, shown: b}, 'tabela odrzucona, kursy nieaktualne'],
    [{state: 'unreachable', target: a, shown: a}, 'tablica nieosiągalna, kursy aktualne'],
  ];
  for (const [status, expected] of cases) assert.equal(T.stateText(status), expected, status.state);
  const summary = T.summaryText({...cases[2][0], problems: []}, true);
  assert.equal(summary, 'pokazuje aktualną tabelę, oddział połączony.');
  assert.equal(T.summaryText({unreadable: true}, false), 'stan nieczytelny, oddział rozłączony.');
});

test('behind headquarters is said with the state, unless hq\'s table is on its way', () => {
  const a = 'a'.repeat(64), b = 'b'.repeat(64);
  const cases = [
    [{state: 'shown', target: a, shown: a}, a, 'pokazuje aktualną tabelę'],
    [{state: 'shown', target: b, shown: b}, a, 'pokazuje starszą tabelę, w tyle za centralą'],
    [{state: 'waiting', target: null, shown: null}, a, 'czeka na tabelę, w tyle za centralą'],
    [{state: 'rejected', target: a, shown: b}, a, 'tabela odrzucona, w tyle za centralą'],
    [{state: 'sending', target: a, shown: b}, a, 'wysyła kursy na tablicę'],
    [{state: 'sending', target: b, shown: null}, a, 'wysyła kursy na tablicę, w tyle za centralą'],
    [{state: 'shown', target: b, shown: b}, null, 'pokazuje aktualną tabelę'],
  ];
  for (const [status, hq, expected] of cases) assert.equal(T.stateText(status, hq), expected, JSON.stringify(status));
  assert.equal(T.summaryText({...cases[1][0], problems: []}, true, a),
               'pokazuje starszą tabelę, w tyle za centralą, oddział połączony.');
  const latest = {table: 7, stamp: 12, digest: a, publishedAt: '2026-03-02T10:15:00.250Z', by: 'hq'};
  assert.match(T.techText(null, true, latest), /centrala \(tablica-hq\): tabela 7, stamp 12, aaaaaaaaaaaa…, 2026-03-02T10:15:00.250Z, hq$/);
});

test('the machinery\'s words stay in the line for IT', () => {
  const status = {state: 'unreachable', target: null, shown: null, problems: ['nie znaleziono tablicy: ' +
                  'biblioteka nie znajduje zadnego urzadzenia'], version: '1.0.0', at: '2026-03-02T10:15:00Z'};
  const {text, tech} = T.problemsText(status);
  assert.equal(text, 'sprawdź, czy tablica jest podłączona i włączona');
  assert.equal(tech, status.problems[0]);
  // A rejected table's problems are the lines to fix, for the office.
  const rejected = {...status, state: 'rejected', problems: ['tabela: linia 2: pole 2 (kupno): znak \'x\'']};
  assert.deepEqual(T.problemsText(rejected), {text: rejected.problems[0], tech: ''});
  const office = [T.stateText(status), text, T.summaryText(status, true), T.sendEntryText({state: 'sent'}),
                  ...Object.values(T.Page), ...Object.values(T.login).filter((v) => typeof v === 'string'),
                  T.login.noModule, T.refusedByServer];
  for (const said of office.filter((s) => s !== T.login.noModuleTech)) {
    assert.doesNotMatch(said, /agent|broker|zgodna|w tyle|biblioteka|sklep|MQTT|tablica\.js/i, said);
  }
  assert.match(T.techText(status, true), /^agent: połączony z brokerem/);
});

test('the filter matches with or without Polish letters, in any case, and by state words', () => {
  const cases = [
    ['urządzenia', ['nie znaleziono tablicy: brak urzadzenia'], true],
    ['URZADZENIA', ['brak urządzenia'], true],
    ['rozłączony', ['rozłączony'], true],
    ['rozlaczony', ['rozłączony'], true],
    ['ROZŁĄCZONY', ['rozlaczony'], true],
    ['nieosiągalna', ['tablica nieosiągalna'], true],
    ['źle żółć', ['ZLE ZOLC'], true],
    ['  shop-2 ', ['shop-1', 'shop-2'], true],
    ['', [], true],
    ['połączony', ['rozłączony'], false],
    ['shop-3', ['shop-1', 'połączony'], false],
  ];
  for (const [query, texts, expected] of cases) assert.equal(T.matches(query, texts), expected, query);
});

test('a shop\'s currency codes in row order, named in Polish where the office knows them', () => {
  const cases = [
    ['USD', 'dolar amerykański', 'USD (dolar amerykański)'],
    ['EUR', 'euro', 'EUR (euro)'],
    ['CHF', 'frank szwajcarski', 'CHF (frank szwajcarski)'],
    ['GBP', 'funt szterling', 'GBP (funt szterling)'],
    ['UAH', 'hrywna ukraińska', 'UAH (hrywna ukraińska)'],
    // A code the table does not know, and one a layout may give for gold.
    ['XYZ', null, 'XYZ'],
    ['XAU1', null, 'XAU1'],
  ];
  for (const [code, name, label] of cases) {
    assert.equal(T.currencyName(code), name, code);
    assert.equal(T.codeLabel(code), label, code);
  }
  const status = {state: 'shown', codes: [{row: 1, code: 'USD'}, {row: 3, code: 'XYZ'}, {row: 4, code: 'CZK'}]};
  assert.deepEqual(T.codesText(status), {text: 'USD, XYZ, CZK',
                                         title: '1: USD (dolar amerykański)\n3: XYZ\n4: CZK (korona czeska)'});
  // An agent without a layout, no status, or one that cannot be read.
  for (const none of [{state: 'shown'}, null, {unreadable: true}]) {
    assert.deepEqual(T.codesText(none), {text: '', title: ''});
  }
  assert.deepEqual(T.exportHeader(), ['Oddział', 'Łączność', 'Stan', 'Zmiana (UTC)', 'Waluty', 'Problemy']);
});

test('index.html holds no text: every one comes from texts.js, and every page text is used', () => {
  const html = fs.readFileSync(new URL('../../web/index.html', import.meta.url), 'utf8');
  const keys = [...html.matchAll(/data-text(?:-label|-placeholder)?="([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual([...new Set(keys)].sort(), Object.keys(T.Page).filter((key) => key !== 'title').sort());
  // Between the tags, nothing but blanks, and no attribute a reader sees.
  const between = html.replace(/<!--[\s\S]*?-->/g, '').replace(/<[^>]*>/g, '').trim();
  assert.equal(between, '');
  assert.doesNotMatch(html.replace(/<!--[\s\S]*?-->/g, ''), /(?:aria-label|title|alt)="[^"]/);
  assert.match(html, /<title><\/title>/);
});

test('the ledger\'s refusals, record and sends in the office\'s words, its English lines for IT', () => {
  process.env.TZ = 'Europe/Warsaw';
  const line = 'shop-1 row 2 buying: 3.7150 -> 4.9000 moves 31.9% (over 10%)';
  const cases = [
    [{kind: 'move', shop: 'shop-1', row: 2, field: 'buying', from: '3,7150', to: '4,9000', percent: 31.897,
      limit: 10, text: line},
     'oddział shop-1: wiersz 2 (kupno): zmiana z 3,7150 na 4,9000 o 31,9%, dozwolone 10%'],
    [{kind: 'move', shop: 'shop-2', row: 1, field: 'selling', from: '4,10', to: '4,60', percent: 12.5, limit: 12,
      text: line},
     'oddział shop-2: wiersz 1 (sprzedaż): zmiana z 4,10 na 4,60 o 12,5%, dozwolone 12%'],
    [{kind: 'below-buying', row: 3, field: 'selling', from: '4,10', to: '4,00', text: line},
     'wiersz 3: sprzedaż 4,00 niższa niż kupno 4,10'],
    [{kind: 'below-buying', shop: 'shop-1', row: 3, text: line}, 'oddział shop-1: wiersz 3: sprzedaż niższa niż kupno'],
    [{kind: 'past-board', shop: 'shop-9', row: 12, board_rows: 10, text: line},
     'oddział shop-9: wiersz 12 poza tablicą, która ma 10 wierszy'],
    [{kind: 'past-board', shop: 'shop-9', row: 5, board_rows: 4, text: line},
     'oddział shop-9: wiersz 5 poza tablicą, która ma 4 wiersze'],
    [{kind: 'past-board', shop: 'shop-9', row: 2, board_rows: 1, text: line},
     'oddział shop-9: wiersz 2 poza tablicą, która ma 1 wiersz'],
    [{kind: 'shop', shop: 'Shop 1', text: line}, 'nieznany oddział Shop 1'],
    [{kind: 'record', text: line}, 'centrala nie mogła zapisać tabeli'],
    [{kind: 'other', text: line}, 'centrala nie przyjęła tabeli'],
  ];
  for (const [refusal, expected] of cases) {
    assert.deepEqual(T.refusalText(refusal), {text: expected, tech: 'centrala: ' + line}, refusal.kind);
  }
  // The page checks a table by the same rules first: the ledger's line is for IT.
  assert.deepEqual(T.refusalText({kind: 'rules', text: 'line 2: pole 3 (sprzedaz): odstep w srodku pola'}),
                   {text: 'tabela nie przeszła sprawdzenia', tech: 'centrala: line 2: pole 3 (sprzedaz): odstep w srodku pola'});

  const history = T.historyCells({shop: 'shop-1', from: '2026-12-18T08:30:00.000Z', to: null, state: 'shown',
                                  shown: 'ab'.repeat(32), rows: [], stamp: 1766046600000,
                                  digest: 'ab'.repeat(32), published_by: 'hq',
                                  published_at: '2026-12-18T08:29:58.000Z', forced: 'kurs z NBP'});
  assert.deepEqual(history.cells, ['18.12.2026, 09:30', 'teraz', 'pokazywała tabelę', 'z 18.12.2026, 09:29:58', 'hq']);
  assert.equal(history.tech, 'tabela abababababab…, stamp 1766046600000, wysłano mimo to: kurs z NBP');
  const send = T.sendCells({table: 7, by: 'anna', recorded_at: '2026-12-18T08:00:00Z', due_at: '2026-12-18T09:00:00Z',
                            published_at: null, cancelled_at: null, force: null, stamp: null, digest: null,
                            shops: ['shop-1', 'shop-2'], results: {'shop-1': 'waiting'}});
  assert.deepEqual(send.cells, ['18.12.2026, 09:00', 'anna', 'zaplanowano na 18.12.2026, 10:00', 'shop-1, shop-2',
                                'shop-1: czeka; shop-2: -']);
  const said = [...cases.map(([refusal]) => T.refusalText(refusal).text), ...history.cells, ...send.cells,
                T.historyAtText({state: 'offline'}, 0), T.historyAtText({state: 'unknown'}, 0),
                ...Object.values(T.ledger).filter((v) => typeof v === 'string'),
                T.unansweredText({timeout: true}).text, T.unansweredText({denied: true, error: {code: 135}}).text];
  for (const text of said) assert.doesNotMatch(text, /agent|broker|ledger|MQTT|stamp|digest|hq serve|request/i, text);
});
