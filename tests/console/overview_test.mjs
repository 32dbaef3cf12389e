// The overview against headquarters' record, in Debian's Chromium through
// nginx with the shipped site, against a real mosquitto with the shipped
// broker files: the lines drawn from the ledger's retained summary, a shop
// behind headquarters said and counted, and without a ledger the shops'
// statuses alone and the page saying so; first from summaries of the ledger's
// shape published as hq, then from a real tablica-hq serve. The shops'
// statuses come from a client of the test's own, as agents would write them.
//   node overview_test.mjs   with the environment ctest gives it (label console)
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {startChain} from './chain.mjs';
import {agentStatus} from './statuses.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; ctest sets it (label console)`);
  return value;
};
const source = env('TABLICA_SOURCE_DIR');
const requireWeb = createRequire(path.join(source, 'web', 'package.json'));
const {chromium} = requireWeb('playwright-core');
const mqtt = requireWeb('mqtt');

// The page's wait for a summary before it says the record is not running,
// and room for a busy machine.
const SummaryWaitMs = 3000 + 5000;
const LedgerDown = 'Rejestr centrali nie działa: widać tylko to, co podają oddziały, ' +
                   'bez porównania z kursami wysłanymi przez centralę.';

const hqTable = 'a1'.repeat(32), oldTable = 'b2'.repeat(32);

let chain;
let browser;
let writer;  // the test's stand-in for the shops' agents
const pageErrors = [];

// A status as the ledger's summary carries it: without rows, their count added.
function ledgerStatus(id, changes) {
  const {rows, ...status} = agentStatus(id, changes);
  return {...status, board_rows: rows.length};
}
const latest = (digest) => ({table: 3, stamp: 1772446500250, digest, published_at: '2026-03-02T10:15:00.250Z',
                             by: 'hq'});

async function logIn(user) {
  const page = await browser.newPage({viewport: {width: 1366, height: 768}});
  page.on('pageerror', (error) => pageErrors.push(`${user}: ${error.message}`));
  await page.goto(chain.consoleUrl);
  await page.fill('#user', user);
  await page.fill('#password', chain.passwords[user]);
  await page.press('#password', 'Enter');
  await page.waitForSelector('#work', {state: 'visible'});
  return page;
}

const stateOf = (page, shop) => page.locator(`#shop-rows tr[data-shop="${shop}"] td.state`).textContent();

async function awaitState(page, shop, pattern) {
  await page.waitForFunction(([id, wanted]) => {
    const td = document.querySelector(`#shop-rows tr[data-shop="${id}"] td.state`);
    return td && new RegExp(wanted).test(td.textContent);
  }, [shop, pattern.source], {timeout: 10000}).catch(async () => {
    assert.fail(`${shop}: "${await stateOf(page, shop).catch(() => 'no line')}" is not ${pattern}`);
  });
}

before(async () => {
  chain = await startChain({
    source, web: env('TABLICA_WEB_DIR'), mosquitto: env('MOSQUITTO'), nginx: env('NGINX'),
    agent: '', emulatorDir: '', viewer: '', shops: [],
    users: ['hq', 'viewer', 'writer'],
    extraAcl: 'user writer\ntopic write tablica/v1/+/status\ntopic write tablica/v1/+/online\n',
    ledger: env('TABLICA_HQ'),
  });
  writer = await mqtt.connectAsync(chain.mqttUrl, {
    username: 'writer', password: chain.passwords.writer, ca: fs.readFileSync(path.join(chain.dir, 'ca.crt')),
    clientId: 'tablica-writer',
  });
  // shop-a and shop-c keep their statuses at the broker; shop-b's is gone
  // from it (its agent cleared it), and only the ledger remembers it.
  await writer.publishAsync('tablica/v1/shop-a/status', JSON.stringify(agentStatus('shop-a', {
    target: hqTable, shown: hqTable})), {qos: 1, retain: true});
  await writer.publishAsync('tablica/v1/shop-c/status', JSON.stringify(agentStatus('shop-c', {
    target: oldTable, shown: oldTable})), {qos: 1, retain: true});
  for (const shop of ['shop-a', 'shop-c']) {
    await writer.publishAsync(`tablica/v1/${shop}/online`, '1', {qos: 1, retain: true});
  }
  browser = await chromium.launch({executablePath: '/usr/bin/chromium', args: chain.chromiumArguments()});
});

after(async () => {
  if (writer) await writer.endAsync();
  if (browser) await browser.close();
  if (chain) await chain.stop();
  assert.deepEqual(pageErrors, []);
});

test('without a ledger the overview is the shops\' statuses, and the page says the record is not running', async () => {
  const page = await logIn('viewer');
  await awaitState(page, 'shop-a', /^pokazuje aktualną tabelę$/);
  await awaitState(page, 'shop-c', /^pokazuje aktualną tabelę$/);
  await page.waitForSelector('#ledger-down', {state: 'visible', timeout: SummaryWaitMs});
  assert.equal(await page.textContent('#ledger-down'), LedgerDown);
  assert.equal(await page.textContent('#counts'), '(2 oddziały, wymaga uwagi: 0)');
  await page.close();
});

test('the summary draws every line the ledger knows, behind headquarters said and counted', async () => {
  chain.publishAs('hq', 'tablica/v1/hq/ledger', '{"live":true,"host":"hq","pid":1,' +
                  '"since":"2026-03-02T10:00:00.000Z","beat":"2026-03-02T10:15:00.000Z"}');
  chain.publishAs('hq', 'tablica/v1/hq/summary/0', JSON.stringify({at: '2026-03-02T10:15:01.000Z', shops: {
    // The ledger's copy of shop-a's status is older than the broker's.
    'shop-a': {latest: latest(hqTable), online: true, status: ledgerStatus('shop-a', {state: 'sending',
                                                                                       target: hqTable, shown: null})},
    'shop-b': {latest: latest(hqTable), online: false, status: ledgerStatus('shop-b', {target: hqTable, shown: hqTable})},
    'shop-c': {latest: latest(hqTable), online: true, status: ledgerStatus('shop-c', {target: oldTable,
                                                                                      shown: oldTable})},
  }}));
  const page = await logIn('viewer');
  // shop-b has no status at the broker: its line is the ledger's.
  await awaitState(page, 'shop-b', /^pokazuje aktualną tabelę$/);
  assert.equal(await page.locator('#shop-rows tr[data-shop="shop-b"] td.online').textContent(), 'rozłączony');
  // The shop's own status wins over the ledger's copy.
  await awaitState(page, 'shop-a', /^pokazuje aktualną tabelę$/);
  // shop-c's board shows the table its agent has, not hq's latest.
  await awaitState(page, 'shop-c', /^pokazuje starszą tabelę, w tyle za centralą$/);
  // shop-b is offline, shop-c behind.
  assert.equal(await page.textContent('#counts'), '(3 oddziały, wymaga uwagi: 2)');
  assert.deepEqual(await page.$$eval('#shop-rows tr', (rows) => rows.map((tr) => tr.dataset.shop)),
                   ['shop-c', 'shop-b', 'shop-a']);
  assert.equal(await page.isHidden('#ledger-down'), true);
  await page.click('#shop-rows tr[data-shop="shop-c"] button.open');
  assert.equal(await page.textContent('#shop-summary'), 'pokazuje starszą tabelę, w tyle za centralą, oddział połączony.');

  // shop-c puts hq's table up: no longer behind.
  await writer.publishAsync('tablica/v1/shop-c/status', JSON.stringify(agentStatus('shop-c', {
    target: hqTable, shown: hqTable})), {qos: 1, retain: true});
  await awaitState(page, 'shop-c', /^pokazuje aktualną tabelę$/);
  assert.equal(await page.textContent('#counts'), '(3 oddziały, wymaga uwagi: 1)');

  // The ledger stops (its will): the comparison goes, and the page says so.
  await writer.publishAsync('tablica/v1/shop-c/status', JSON.stringify(agentStatus('shop-c', {
    target: oldTable, shown: oldTable})), {qos: 1, retain: true});
  await awaitState(page, 'shop-c', /w tyle za centralą$/);
  chain.publishAs('hq', 'tablica/v1/hq/ledger', '{"live":false}');
  await page.waitForSelector('#ledger-down', {state: 'visible'});
  await awaitState(page, 'shop-c', /^pokazuje aktualną tabelę$/);
  assert.equal(await page.textContent('#counts'), '(3 oddziały, wymaga uwagi: 1)');
  await page.close();
});

test('a real ledger\'s summary draws a shop whose status only the ledger heard, and its latest table', async () => {
  await chain.startLedger();
  // shop-d's status is not kept at the broker: the ledger hears it as it goes by.
  await writer.publishAsync('tablica/v1/shop-d/status', JSON.stringify(agentStatus('shop-d', {
    state: 'waiting', target: null, shown: null, serial: null})), {qos: 1, retain: false});
  await writer.publishAsync('tablica/v1/shop-d/online', '1', {qos: 1, retain: false});
  // A table for shop-c through the ledger; shop-c's board keeps the old one.
  chain.ledgerPublish(['shop-c'], '1;4,00;4,10\n');
  const page = await logIn('viewer');
  await awaitState(page, 'shop-d', /^czeka na tabelę$/);
  assert.equal(await page.locator('#shop-rows tr[data-shop="shop-d"] td.online').textContent(), 'połączony');
  await awaitState(page, 'shop-c', /^pokazuje starszą tabelę, w tyle za centralą$/);
  assert.equal(await page.isHidden('#ledger-down'), true);
  // shop-b only the faked summary had; shop-d has no table, shop-c is behind.
  assert.equal(await page.textContent('#counts'), '(3 oddziały, wymaga uwagi: 2)');
  await page.click('#shop-rows tr[data-shop="shop-c"] button.open');
  assert.match(await page.textContent('#shop-tech'), /centrala \(tablica-hq\): tabela \d+, stamp \d+, /);

  // The ledger stops and says so.
  await chain.stopLedger();
  await page.waitForSelector('#ledger-down', {state: 'visible'});
  await awaitState(page, 'shop-c', /^pokazuje aktualną tabelę$/);
  await page.close();
});

test('a shop whose agent has a layout shows its codes in row order, named in the title, and is found by them', async () => {
  await writer.publishAsync('tablica/v1/shop-a/status', JSON.stringify(agentStatus('shop-a', {
    target: hqTable, shown: hqTable, codes: [{row: 1, code: 'USD'}, {row: 2, code: 'EUR'}, {row: 4, code: 'XAU'}],
  })), {qos: 1, retain: true});
  const page = await logIn('viewer');
  const codes = (shop) => page.locator(`#shop-rows tr[data-shop="${shop}"] td.codes`);
  await page.waitForFunction(() => {
    const td = document.querySelector('#shop-rows tr[data-shop="shop-a"] td.codes');
    return td && td.textContent !== '';
  }, null, {timeout: 10000});
  assert.equal(await codes('shop-a').textContent(), 'USD, EUR, XAU');
  assert.equal(await codes('shop-a').getAttribute('title'), '1: USD (dolar amerykański)\n2: EUR (euro)\n4: XAU');
  // shop-c's agent has no layout.
  assert.equal(await codes('shop-c').textContent(), '');
  // The board writes each row's code beside it; row 4 is above its 2 rows.
  await page.click('#shop-rows tr[data-shop="shop-a"] button.open');
  await page.waitForSelector('#board svg');
  const texts = await page.locator('#board svg text').allTextContents();
  assert.deepEqual(['USD', 'EUR', 'XAU'].map((code) => texts.includes(code)), [true, true, false]);
  assert.equal(await page.getAttribute('#board', 'title'), '1: USD (dolar amerykański)\n2: EUR (euro)\n4: XAU');
  await page.click('#shop-close');
  await page.fill('#filter', 'eur');
  await page.waitForSelector('#shop-rows tr[data-shop="shop-c"]', {state: 'hidden'});
  assert.equal(await page.isVisible('#shop-rows tr[data-shop="shop-a"]'), true);
  await page.close();
});
