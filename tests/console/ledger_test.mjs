// The console's sends through headquarters' ledger, in Debian's Chromium,
// through nginx with the shipped site, against a real mosquitto with the
// shipped broker files (the console's hq user writes no rates itself), a
// real tablica-hq serve and two tablica-agent runs on emulated boards: a
// send confirmed on the boards and recorded, a refusal by its reasons and a
// send anyway, a held table listed and cancelled, what a board showed at a
// moment, a shop's table loaded into the editor. The cases run in order,
// each on what the one before left.
//   node ledger_test.mjs   with the environment ctest gives it (label console)
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {startChain} from './chain.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; ctest sets it (label console)`);
  return value;
};
const source = env('TABLICA_SOURCE_DIR');
const requireWeb = createRequire(path.join(source, 'web', 'package.json'));
const {chromium} = requireWeb('playwright-core');

// Rows sent at the board's pace, 800 ms after each, on a busy machine.
const BoardsShowMs = 30000;
const Shops = ['shop-1', 'shop-2'];

let chain;
let browser;
let hq;
const pageErrors = [];

const first = '1;4,00;4,10\n2;3,70;3,80\n';
// Row 1 moves 20 % and 19.5 %, past the ledger's 10 %; row 2 sells below
// buying, for every shop.
const jumpy = '1;4,80;4,90\n2;3,90;3,85\n';
const held = '1;4,85;4,95\n';
// What the tests saw of the first table: when it was on both boards, and
// shop-1's board as the page drew it then.
let firstShownAt = 0;
let firstBoardSvg = '';

function boardOf(table) {
  const file = path.join(chain.dir, 'table.txt');
  fs.writeFileSync(file, table);
  return execFileSync(env('TABLICA_FILL'), ['--dry-run', 'USB', file], {encoding: 'utf8'});
}

async function logIn(page, user) {
  await page.goto(chain.consoleUrl);
  await page.fill('#user', user);
  await page.fill('#password', chain.passwords[user]);
  await page.press('#password', 'Enter');
  await page.waitForSelector('#work', {state: 'visible'});
}

// A moment into a datetime-local field, to the second, as the page's own
// zone writes it.
async function setMoment(page, selector, ms) {
  await page.evaluate(([where, at]) => {
    const date = new Date(at);
    const two = (n) => String(n).padStart(2, '0');
    const field = document.querySelector(where);
    field.value = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T` +
                  `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
    field.dispatchEvent(new Event('input', {bubbles: true}));
  }, [selector, ms]);
}

const cells = (page, rows) => page.$$eval(`${rows} tr`, (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));

async function sendTable(table) {
  await hq.fill('#rates-text', table);
  await hq.waitForFunction(() => document.querySelectorAll('#problems li').length === 0 &&
                                 !document.querySelector('#send').disabled);
  await hq.click('#send');
}

// The ledger's record asked again (button) until its newest line (rows)
// passes; that line, or the last one seen.
async function askUntil(button, rows, passes) {
  let line = [];
  for (let i = 0; i < 20; ++i) {
    await hq.click(button);
    await hq.waitForFunction((body) => document.querySelectorAll(`${body} tr`).length > 0, rows);
    line = (await cells(hq, rows))[0];
    if (passes(line)) break;
    await hq.waitForTimeout(250);
  }
  return line;
}

const summaryDone = (count) => `Gotowe: nowe kursy na tablicy: ${count} z ${count}; 0 błędów; rozłączone: 0; czeka: 0.`;

before(async () => {
  chain = await startChain({
    source,
    agent: env('TABLICA_AGENT'),
    emulatorDir: env('TABLICA_EMULATOR_DIR'),
    viewer: env('TABLICA_BOARD_VIEWER'),
    mosquitto: env('MOSQUITTO'),
    nginx: env('NGINX'),
    web: env('TABLICA_WEB_DIR'),
    ledger: env('TABLICA_HQ'),
    shops: Shops,
    rows: 10,
  });
  await chain.startLedger();
  for (const shop of Shops) await chain.awaitStatus(shop, (status) => status.state === 'waiting', BoardsShowMs);
  browser = await chromium.launch({executablePath: '/usr/bin/chromium', args: chain.chromiumArguments()});
  hq = await browser.newPage({viewport: {width: 1366, height: 900}});
  hq.on('pageerror', (error) => pageErrors.push(error.message));
  await logIn(hq, 'hq');
  await hq.waitForFunction(() => document.querySelectorAll('#shop-rows tr').length === 2);
  await hq.locator('#rates').waitFor();
  for (const shop of Shops) await hq.locator(`#shop-rows tr[data-shop="${shop}"] input.choose`).check();
});

after(async () => {
  if (browser) await browser.close();
  if (chain) await chain.stop();
});

test('a send through the ledger is stamped, shown on both boards, and recorded in the history and the sends', async () => {
  await hq.waitForFunction(() => document.querySelector('#pending-state').textContent === 'Brak zaplanowanych kursów.');
  await sendTable(first);
  await hq.waitForFunction((done) => document.querySelector('#send-state').textContent === done,
                           summaryDone(2), {timeout: BoardsShowMs});
  for (const shop of Shops) {
    await chain.awaitBoard(shop, boardOf(first), BoardsShowMs);
    // The ledger's stamp first, then the table as sent.
    const retained = chain.retainedRates(shop);
    assert.match(retained, /^# tablica-hq stamp=\d+ at=\S+Z by=hq\n/);
    assert.equal(retained.slice(retained.indexOf('\n') + 1), first);
    assert.equal(await hq.textContent(`#send-shops li[data-shop="${shop}"]`), `${shop}: tablica pokazuje nowe kursy`);
  }
  await hq.click('#shop-rows tr[data-shop="shop-1"] button.open');
  await hq.waitForFunction(() => document.querySelector('#shop-summary').textContent.startsWith('pokazuje aktualną'));
  firstBoardSvg = await hq.innerHTML('#board');

  // shop-1 is the history's shop once its board is open.
  assert.equal(await hq.inputValue('#history-shop'), 'shop-1');
  // The ledger hears the statuses as the page does; it may be a moment behind.
  const latest = await askUntil('#history-show', '#history-rows', (line) => line[2] === 'pokazywała tabelę');
  assert.deepEqual([latest[1], latest[2], latest[4].replace(/tabela .*/, '')], ['teraz', 'pokazywała tabelę', 'hq']);
  // A moment the record has the board showing it: the picker takes whole
  // seconds, so the start of the next one, which comes after the record
  // said so.
  await hq.waitForTimeout(1050 - (Date.now() % 1000));
  firstShownAt = Math.floor(Date.now() / 1000) * 1000;
  // The sends, newest first: this one, its two shops shown.
  const results = 'shop-1: na tablicy; shop-2: na tablicy';
  const sent = await askUntil('#sends-show', '#sends-rows', (line) => line[4].startsWith(results));
  assert.equal(sent.length, 5);
  assert.deepEqual([sent[1], sent[3], sent[4].replace(/tabela nr .*/, '')], ['hq', 'shop-1, shop-2', results]);
  assert.equal((await cells(hq, '#sends-rows')).length, 1);
});

test('a refusal names each reason for the office; a send anyway needs a reason, and goes out with it', async () => {
  const retainedBefore = Shops.map((shop) => chain.retainedRates(shop));
  await sendTable(jumpy);
  await hq.waitForFunction(() => document.querySelectorAll('#refusals li').length > 0);
  assert.equal(await hq.textContent('#send-state'), 'Centrala nie wysłała kursów: 5 błędów.');
  const said = await hq.$$eval('#refusals li', (items) => items.map((li) => li.firstChild.textContent));
  assert.deepEqual(said, [
    'wiersz 2: sprzedaż 3,85 niższa niż kupno 3,90',
    'oddział shop-1: wiersz 1 (kupno): zmiana z 4,00 na 4,80 o 20%, dozwolone 10%',
    'oddział shop-1: wiersz 1 (sprzedaż): zmiana z 4,10 na 4,90 o 19,5%, dozwolone 10%',
    'oddział shop-2: wiersz 1 (kupno): zmiana z 4,00 na 4,80 o 20%, dozwolone 10%',
    'oddział shop-2: wiersz 1 (sprzedaż): zmiana z 4,10 na 4,90 o 19,5%, dozwolone 10%',
    'Możesz wysłać mimo to, podając powód; zostanie zapisany.',
  ]);
  // The ledger's own line for IT under each.
  assert.match(await hq.textContent('#refusals li:nth-child(2) small.tech'), /^centrala: shop shop-1: row 1: buying/);
  assert.deepEqual(Shops.map((shop) => chain.retainedRates(shop)), retainedBefore);

  // No reason, no send.
  await hq.click('#force-send');
  assert.equal(await hq.evaluate(() => document.querySelector('#force-reason').validity.valid), false);
  assert.equal(await hq.textContent('#send-state'), 'Centrala nie wysłała kursów: 5 błędów.');
  await hq.fill('#force-reason', 'kursy z NBP po interwencji');
  await hq.click('#force-send');
  await hq.waitForFunction((done) => document.querySelector('#send-state').textContent === done,
                           summaryDone(2), {timeout: BoardsShowMs});
  assert.equal(await hq.locator('#refusals li').count(), 0);
  assert.equal(await hq.locator('#force').isVisible(), false);
  for (const shop of Shops) await chain.awaitBoard(shop, boardOf(jumpy), BoardsShowMs);
  await hq.click('#sends-show');
  await hq.waitForFunction(() => document.querySelectorAll('#sends-rows tr').length === 2);
  assert.match((await cells(hq, '#sends-rows'))[0][4], /wysłano mimo to: kursy z NBP po interwencji$/);
});

test('a table held for a later time is listed with its time, cancelled, and never published', async () => {
  const retainedBefore = Shops.map((shop) => chain.retainedRates(shop));
  const due = Date.now() + 20000;
  await setMoment(hq, '#due-at', due);
  await sendTable(held);
  await hq.waitForFunction(() => /^Zaplanowano na /.test(document.querySelector('#send-state').textContent));
  const local = await hq.evaluate((at) => {
    const date = new Date(at);
    const two = (n) => String(n).padStart(2, '0');
    return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}, ` +
           `${two(date.getHours())}:${two(date.getMinutes())}` + (date.getSeconds() ? ':' + two(date.getSeconds()) : '');
  }, Math.floor(due / 1000) * 1000);
  assert.equal(await hq.textContent('#send-state'), `Zaplanowano na ${local}: 2 oddziały.`);
  await hq.waitForFunction(() => document.querySelectorAll('#pending li').length === 1);
  assert.equal(await hq.textContent('#pending li'), `${local}: shop-1, shop-2 (wysłał: hq)Anuluj`);
  assert.match(chain.hqSays('pending'), /\thq\tshop-1,shop-2\n$/);

  await hq.click('#pending li button.cancel');
  await hq.waitForFunction(() => /^Anulowano \(/.test(document.querySelector('#pending-state').textContent));
  // The list is asked again after the cancel's answer, and drawn from that.
  await hq.waitForFunction(() => document.querySelectorAll('#pending li').length === 0);
  assert.equal(chain.hqSays('pending'), '');
  // Past its time and the ledger's next look at the held tables, nothing went out.
  await hq.waitForTimeout(Math.max(0, due - Date.now()) + 3000);
  assert.deepEqual(Shops.map((shop) => chain.retainedRates(shop)), retainedBefore);
  for (const shop of Shops) assert.equal(chain.board(shop), boardOf(jumpy));
  await hq.click('#sends-show');
  await hq.waitForFunction(() => document.querySelectorAll('#sends-rows tr').length === 3);
  assert.match((await cells(hq, '#sends-rows'))[0][2], /^anulowano /);
  await hq.fill('#due-at', '');
});

test('what a shop\'s board showed at a moment: the table then, drawn, and a time before any record', async () => {
  await hq.fill('#history-shop', 'shop-1');
  await setMoment(hq, '#history-at', firstShownAt);
  await hq.click('#history-at-show');
  await hq.waitForFunction(() => document.querySelector('#history-board svg'));
  assert.match(await hq.textContent('#history-state'), /: pokazywała tabelę, wysłane przez hq \d\d\.\d\d\.\d{4}, /);
  assert.equal(await hq.innerHTML('#history-board'), firstBoardSvg);
  await setMoment(hq, '#history-at', Date.parse('2020-01-01T12:00:00Z'));
  await hq.click('#history-at-show');
  await hq.waitForFunction(() => /nie wiadomo/.test(document.querySelector('#history-state').textContent));
  const hour = await hq.evaluate(() => String(new Date(Date.parse('2020-01-01T12:00:00Z')).getHours()).padStart(2, '0'));
  assert.equal(await hq.textContent('#history-state'),
               `01.01.2020, ${hour}:00: nie wiadomo, co pokazywała tablica (brak zapisów).`);
  assert.equal(await hq.innerHTML('#history-board'), '');
});

test('a shop\'s latest table from the ledger, loaded into the editor from its board', async () => {
  await hq.fill('#rates-text', '');
  await hq.click('#shop-rows tr[data-shop="shop-2"] button.open');
  await hq.click('#load-table');
  await hq.waitForFunction(() => /^Wczytano/.test(document.querySelector('#load-state').textContent));
  assert.equal(await hq.locator('#load-state').evaluate((p) => p.firstChild.textContent),
               'Wczytano tabelę oddziału shop-2.');
  assert.equal(await hq.inputValue('#rates-text'), jumpy);
  await hq.waitForFunction(() => document.querySelector('#grid-rows tr:nth-child(2) input[data-side="selling"]').value ===
                                 '3,85');
  assert.deepEqual(pageErrors, []);
});

test('a viewer has no requests topic: no send, no held tables, no history', async () => {
  const viewer = await browser.newPage({viewport: {width: 1024, height: 700}});
  await logIn(viewer, 'viewer');
  await viewer.waitForFunction(() => document.querySelectorAll('#shop-rows tr').length === 2);
  // The broker's refusal of its first request is what hides them.
  await viewer.waitForFunction(() => document.querySelector('#pending-state').textContent.startsWith('brak uprawnień'));
  for (const part of ['#rates', '#history', '#load-table']) assert.equal(await viewer.locator(part).isVisible(), false, part);
  await viewer.close();
});
