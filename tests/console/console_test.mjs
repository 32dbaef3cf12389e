// The console in Debian's Chromium, with no flag, through nginx running the
// shipped site over HTTP/2, against a real mosquitto running the shipped
// examples/broker files (with a folder and ports of the test's own) and
// three real tablica-agent runs on emulated boards. The broker, agents
// and browser start once; the cases run in order, each on what the one
// before left.
//   node console_test.mjs   with the environment ctest gives it (below)
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {isDeepStrictEqual} from 'node:util';

import {startChain} from './chain.mjs';
import {agentStatus, Malformed} from './statuses.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; ctest sets it (label console)`);
  return value;
};
const source = env('TABLICA_SOURCE_DIR');
const fill = env('TABLICA_FILL');
const requireWeb = createRequire(path.join(source, 'web', 'package.json'));
const {chromium} = requireWeb('playwright-core');
const mqtt = requireWeb('mqtt');

// The agents' keep-alive (tablica-agent(8)): a killed agent's will is due
// within one and a half of it, however the broker learns of the loss.
const KeepAliveMs = 10000;
// The page's own keep-alive, MQTT.js's default: a broker gone is noticed
// within one and a half of it, if no closed socket tells sooner.
const PageKeepAliveMs = 60000;
// Rows sent at the board's pace, 800 ms after each, on a busy machine.
const BoardsShowMs = 30000;

let chain;
let browser;
let hq;      // the page of the hq user
let viewer;  // the page of the viewer user
// What the pages threw that nothing caught, and what their
// Content-Security-Policy refused, as each page's name: message.
const pageErrors = [];

const good = '1\t4,0512\t4,1234\n2\t3,7150\t3,8020\n3\t5,01\t5,20.\n';
const bad = '1\t4,0512\t4,1234\n2\t3,71x\t3,8020\n3\t5,01\t5,20.\n';
const first = '1;4,00;4,10\n';
// A table as the ledger published it, without the stamp it put first.
const unstamped = (table) => table.replace(/^# tablica-hq stamp=[^\n]*\n/, '');
// Topic levels that tablica-agent would not take as --shop.
const NoShopIds = ['Shop-1', 'shop.4', 'sklep 5', 'x'.repeat(65), '~'];

// With TABLICA_SCREENSHOTS=DIR, the pictures of docs/ are saved there.
async function keep(page, name) {
  const dir = process.env.TABLICA_SCREENSHOTS;
  if (dir) await page.screenshot({path: path.join(dir, name)});
}

function fillSays(table, ...options) {
  const file = path.join(chain.dir, 'table.txt');
  fs.writeFileSync(file, table);
  try {
    const out = execFileSync(fill, ['--dry-run', ...options, 'USB', file],
                             {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
    return {out, err: ''};
  } catch (error) {
    return {out: error.stdout, err: error.stderr};
  }
}

async function newPage(name, viewport) {
  const page = await browser.newPage({viewport});
  page.on('pageerror', (error) => pageErrors.push(`${name}: ${error.message}`));
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) pageErrors.push(`${name}: ${message.text()}`);
  });
  return page;
}

async function logIn(page, user) {
  await page.goto(chain.consoleUrl);
  await page.fill('#user', user);
  await page.fill('#password', chain.passwords[user]);
  await page.press('#password', 'Enter');
  await page.waitForSelector('#work', {state: 'visible'});
  assert.equal(await page.inputValue('#password'), '', 'the password field is cleared');
}

// Retained statuses and online flags as the stray user publishes them.
async function publishAsStray(messages) {
  const stray = await mqtt.connectAsync(chain.mqttUrl, {
    username: 'stray', password: chain.passwords.stray, ca: fs.readFileSync(path.join(chain.dir, 'ca.crt')),
    clientId: 'tablica-stray',
  });
  for (const [topic, payload] of messages) await stray.publishAsync(topic, payload, {qos: 1, retain: true});
  await stray.endAsync();
}

const shownIds = (page) => page.$$eval('#shop-rows tr:not([hidden])', (rows) => rows.map((tr) => tr.dataset.shop));

function row(page, shop) {
  return page.locator(`#shop-rows tr[data-shop="${shop}"]`);
}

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
    shops: ['shop-1', 'shop-2', 'shop-3'],
    rows: 10,
    // A console user granted what the shipped acls grant no one: it leaves
    // retained statuses under topic levels that are no shop's id, as a broker
    // with a looser acl could have kept them.
    users: ['hq', 'viewer', 'stray'],
    extraAcl: 'user stray\ntopic write tablica/v1/+/status\ntopic write tablica/v1/+/online\n',
    certificates: Malformed.map(([id]) => id),
  });
  await chain.startLedger();
  // The broker takes only client ids that begin tablica- there.
  const stray = await mqtt.connectAsync(chain.mqttUrl, {
    username: 'stray', password: chain.passwords.stray, ca: fs.readFileSync(path.join(chain.dir, 'ca.crt')),
    clientId: 'tablica-stray',
  });
  const status = JSON.stringify({state: 'shown', rows: 10, problems: []});
  for (const id of NoShopIds) {
    await stray.publishAsync(`tablica/v1/${id}/status`, status, {qos: 1, retain: true});
    await stray.publishAsync(`tablica/v1/${id}/online`, '1', {qos: 1, retain: true});
  }
  await stray.endAsync();
  // Before the page looks: shop-1 shows a table, shop-2 has none, and
  // shop-3 was given one with a bad line.
  chain.publishRates('shop-1', first);
  chain.publishRates('shop-3', bad);
  await chain.awaitStatus('shop-1', (seen) => seen.state === 'shown', BoardsShowMs);
  await chain.awaitStatus('shop-3', (seen) => seen.state === 'rejected', BoardsShowMs);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: chain.chromiumArguments(),
  });
});

after(async () => {
  if (browser) await browser.close();
  if (chain) await chain.stop();
});

test('hq logs in and sees the three shops, what needs attention first', async () => {
  hq = await newPage('hq', {width: 1366, height: 768});
  await logIn(hq, 'hq');
  await hq.waitForFunction(() => document.querySelectorAll('#shop-rows tr').length === 3);
  const expected = {
    'shop-3': /^tabela odrzucona/,
    'shop-1': /^pokazuje aktualną tabelę$/,
    'shop-2': /^czeka na tabelę$/,
  };
  for (const [shop, state] of Object.entries(expected)) {
    await hq.waitForFunction(
        ([id, pattern]) => new RegExp(pattern).test(
            document.querySelector(`#shop-rows tr[data-shop="${id}"] td.state`).textContent),
        [shop, state.source]);
    assert.equal(await row(hq, shop).locator('td.online').textContent(), 'połączony');
  }
  // The page's own words, from texts.js, with their Polish letters.
  assert.equal(await hq.title(), 'Tablice kursów – konsola sieci');
  assert.deepEqual(await hq.$$eval('#shops thead th', (cells) => cells.map((th) => th.textContent)),
                   ['Wybór', 'Oddział', 'Łączność', 'Stan', 'Zmiana', 'Waluty', 'Problemy']);
  assert.match(await hq.textContent('#counts'), /^\(3 oddziały, wymaga uwagi: 2\)$/);
  // Only shop ids are shops: the topics under other levels show nothing.
  const order = await hq.$$eval('#shop-rows tr', (rows) => rows.map((tr) => tr.dataset.shop));
  // shop-2 never got a table: it needs attention, before the shop that is fine.
  assert.deepEqual(order, ['shop-3', 'shop-2', 'shop-1']);
  assert.match(await row(hq, 'shop-3').locator('td.problems').textContent(), /linia 2/);
  await hq.check('#only-attention');
  assert.deepEqual(await shownIds(hq), ['shop-3', 'shop-2']);
  await hq.uncheck('#only-attention');
  await keep(hq, 'console-overview.png');
});

test('the page, its modules and MQTT come over HTTP/2 from nginx, with no browser flag', async () => {
  const protocols = await hq.evaluate(() => [...performance.getEntriesByType('navigation'),
                                             ...performance.getEntriesByType('resource')]
                                              .map((entry) => [new URL(entry.name).pathname, entry.nextHopProtocol]));
  assert.deepEqual(Object.fromEntries(protocols), {
    '/': 'h2', '/console.css': 'h2', '/tablica.js': 'h2', '/console.js': 'h2', '/mqtt.esm.js': 'h2',
    '/status.js': 'h2', '/texts.js': 'h2', '/sort.js': 'h2', '/export.js': 'h2', '/summary.js': 'h2',
    '/ledger_summary.js': 'h2', '/ledger.js': 'h2', '/schedule.js': 'h2', '/history.js': 'h2',
  });
  assert.equal(await hq.evaluate(() => document.querySelector('script[src="console.js"]').type), 'module');
});

// Each file as nginx serves it, to a client of either protocol: its type,
// gzip where it is large, revalidated on every load, and the page's
// security headers.
test('curl over HTTP/2 and HTTP/1.1 gets each file with its type and the headers', () => {
  const Policy = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'";
  const files = [
    ['/', 'text/html; charset=utf-8', 'gzip'],
    ['/console.js', 'application/javascript; charset=utf-8', 'gzip'],
    ['/mqtt.esm.js', 'application/javascript; charset=utf-8', 'gzip'],
    ['/tablica.js', 'application/javascript; charset=utf-8', 'gzip'],
    ['/console.css', 'text/css; charset=utf-8', 'gzip'],
  ];
  const curl = (version, file, ...more) => {
    const out = execFileSync('curl', ['-sS', version, '--cacert', path.join(chain.dir, 'ca.crt'), '-H',
                                      'Accept-Encoding: gzip', '-D', '-', '-o', '/dev/null', ...more,
                                      new URL(file, chain.consoleUrl).href], {encoding: 'utf8'});
    const [status, ...lines] = out.trim().split(/\r?\n/);
    const headers = Object.fromEntries(lines.map((line) => {
      const at = line.indexOf(':');
      return [line.slice(0, at).toLowerCase(), line.slice(at + 1).trim()];
    }));
    return {status: status.trim(), headers};
  };
  for (const [version, status] of [['--http2', 'HTTP/2 200'], ['--http1.1', 'HTTP/1.1 200 OK']]) {
    for (const [file, type, encoding] of files) {
      const got = curl(version, file);
      const where = `${version} ${file}: ${JSON.stringify(got)}`;
      assert.equal(got.status, status, where);
      assert.equal(got.headers['content-type'], type, where);
      assert.equal(got.headers['content-encoding'], encoding, where);
      assert.equal(got.headers['cache-control'], 'no-cache', where);
      assert.ok(got.headers['content-security-policy'].startsWith(Policy), where);
      assert.match(got.headers['content-security-policy'], /; frame-ancestors 'none'/, where);
      assert.match(got.headers['content-security-policy'], /; connect-src 'self'/, where);
      assert.equal(got.headers['x-content-type-options'], 'nosniff', where);
      assert.equal(got.headers['referrer-policy'], 'no-referrer', where);
      // The file a browser has is still the latest: no bytes again.
      const again = curl(version, file, '-H', `If-None-Match: ${got.headers.etag}`);
      assert.match(again.status, / 304/, `${where}, again: ${JSON.stringify(again)}`);
    }
  }
});

test('a pasted table with a bad line shows the message by its line, and cannot be sent', async () => {
  await row(hq, 'shop-1').locator('input.choose').check();
  await row(hq, 'shop-2').locator('input.choose').check();
  await hq.fill('#rates-text', bad);
  const problem = hq.locator('#problems li[data-line="2"]');
  await problem.waitFor();
  // The line tablica-fill itself names in the same file, in the page's words.
  const said = fillSays(bad).err;
  assert.match(said, /linia 2: pole 2 \(kupno\): znak 'x', ktorego tablica nie pokaze/);
  assert.equal(await problem.textContent(), 'linia 2 2\t3,71x\t3,8020: pole 2 (kupno): znak \'x\', którego ' +
               'tablica nie pokaże');
  assert.equal(await hq.locator('#problems li').count(), 1);
  assert.ok(await hq.locator('#send').isDisabled());
});

test('a pasted table gets the page\'s advice where the fill advises on a file', async () => {
  // As a spreadsheet copies it: a line short of a column, a currency code
  // with no layout.
  const table = '1\t4,0512\t4,1234\n2\t3,7150\nEUR\t4,10\t4,20\n';
  const said = fillSays(table).err;
  // The fill's own words for a file on a command line; the module says the
  // same problems in the page's words, from the same rules.
  assert.match(said, /linia 2: podzial tabulatorem daje 2 pola zamiast trzech \(WIERSZ;KUPNO;SPRZEDAZ\); rozdziel pola srednikiem ';'/);
  assert.match(said, /linia 3: pole 1 \(wiersz\): kod waluty EUR bez pliku ukladu \(--layout\)/);
  await hq.fill('#rates-text', table);
  await hq.waitForFunction(() => document.querySelectorAll('#problems li').length === 2);
  assert.deepEqual(await hq.$$eval('#problems li', (items) => items.map((li) => li.textContent)), [
    'linia 2 2\t3,7150: podział tabulatorem daje 2 pola zamiast trzech (wiersz, kupno, sprzedaż); ' +
        'w arkuszu każde pole musi być w osobnej kolumnie',
    'linia 3 EUR\t4,10\t4,20: pole 1 (wiersz): kod waluty EUR, a nie podano układu: wpisz go w polu ' +
        '„Układ” (kod;wiersz) albo podaj numer wiersza',
  ]);
  assert.ok(await hq.locator('#send').isDisabled());
});

test('a layout\'s and a long table\'s problems read as tablica-fill says them, the grid by the layout', async () => {
  const layout = 'Kod;Wiersz\nUSD;1\nEUR;x\nPLN;1\n';
  const table = 'USD;4,10;4,20\n' + Array.from({length: 25}, (_, i) => `${i + 2};4,1x;4,20\n`).join('');
  const layoutFile = path.join(chain.dir, 'layout.txt');
  fs.writeFileSync(layoutFile, layout);
  const said = fillSays(table, '--layout', layoutFile).err.split('\n').filter((line) => line !== '');
  // Each as the page shows it: the layout's whole, named "układ"; a table's
  // line by its button, the line itself and the page's words; the count of
  // the rest in Polish. The fill names the same lines of the same files.
  const lines = table.split('\n');
  const expected = [
    'układ, linia 3: nieprawidłowy numer wiersza \'x\'',
    'układ, linia 4: wiersz 1 ma już kod USD z linii 2',
    ...Array.from({length: 20}, (_, i) => `linia ${i + 2} ${lines[i + 1]}: pole 2 (kupno): znak 'x', którego ` +
                  'tablica nie pokaże'),
    '… i 5 dalszych błędów',
  ];
  assert.deepEqual(said.map((line) => /^(\S+): (linia \d+|\.\.\.)/.exec(line).slice(1)), [
    [layoutFile, 'linia 3'], [layoutFile, 'linia 4'],
    ...Array.from({length: 20}, (_, i) => [said[2].split(': ')[0], `linia ${i + 2}`]), [said[2].split(': ')[0], '...'],
  ]);
  await hq.fill('#layout-text', layout);
  await hq.fill('#rates-text', table);
  await hq.waitForFunction((count) => document.querySelectorAll('#problems li').length === count, expected.length);
  assert.deepEqual(await hq.$$eval('#problems li', (items) => items.map((li) => li.textContent)), expected);
  const labels = await hq.$$eval('#grid-rows th', (cells) => cells.map((th) => th.textContent));
  assert.deepEqual(labels.slice(0, 3), ['1 USD', '2', '3']);
  assert.equal(labels.length, 32);
  // The button of a line selects that line of the table.
  await hq.click('#problems li[data-line="3"] button.line');
  assert.equal(await hq.evaluate(() => {
    const area = document.querySelector('#rates-text');
    return area.value.slice(area.selectionStart, area.selectionEnd);
  }), lines[2]);
  assert.ok(await hq.locator('#send').isDisabled());
  await hq.fill('#layout-text', '');
});

test('the fixed table sent to two shops: both boards show it, the third is unchanged', async () => {
  const third = chain.board('shop-3');
  await hq.fill('#rates-text', good);
  await hq.waitForFunction(() => document.querySelectorAll('#problems li').length === 0);
  // The grid holds what the paste said.
  assert.equal(await hq.inputValue('#grid-rows tr:nth-child(2) input[data-side="buying"]'), '3,7150');
  assert.ok(await hq.locator('#send').isEnabled());
  await hq.click('#send');
  await hq.locator('#send-shops li').first().waitFor();
  await hq.locator('#send-shops').scrollIntoViewIfNeeded();
  await keep(hq, 'console-sending.png');

  const board = fillSays(good).out;
  for (const shop of ['shop-1', 'shop-2']) {
    await chain.awaitBoard(shop, board, BoardsShowMs);
  }
  await hq.waitForFunction(() => document.querySelector('#send-state').textContent ===
                               'Gotowe: nowe kursy na tablicy: 2 z 2; 0 błędów; rozłączone: 0; czeka: 0.',
                           null, {timeout: BoardsShowMs});
  for (const shop of ['shop-1', 'shop-2']) {
    assert.equal(await row(hq, shop).locator('td.state').textContent(), 'pokazuje aktualną tabelę');
    assert.equal(await hq.textContent(`#send-shops li[data-shop="${shop}"]`), `${shop}: tablica pokazuje nowe kursy`);
    assert.equal(await hq.locator(`#send-shops li[data-shop="${shop}"]`).getAttribute('class'), 'in-step');
  }
  assert.equal(chain.board('shop-3'), third);
  assert.equal(chain.retainedRates('shop-3'), bad);
  assert.match(await row(hq, 'shop-3').locator('td.state').textContent(), /tabela odrzucona/);
});

test('a viewer sees no button, and a publish forced from the devtools is refused', async () => {
  viewer = await newPage('viewer', {width: 360, height: 740});
  await logIn(viewer, 'viewer');
  await viewer.waitForFunction(() => document.querySelectorAll('#shop-rows tr').length === 3);
  assert.equal(await viewer.locator('#send').isVisible(), false);
  assert.equal(await viewer.locator('#rates').isVisible(), false);
  assert.equal(await viewer.locator('input.choose').first().isVisible(), false);
  await keep(viewer, 'console-phone.png');

  // With the page's own MQTT.js and the viewer's login, as anyone could
  // type into the devtools console.
  const reason = await viewer.evaluate(async ([password]) => {
    const {default: pageMqtt} = await import('./mqtt.esm.js');
    return await new Promise((resolve) => {
    const client = pageMqtt.connect('wss://' + location.host + '/mqtt',
                                    {username: 'viewer', password, protocolVersion: 5, reconnectPeriod: 0,
                                     clientId: 'tablica-konsola-devtools'});
    client.on('connect', () => {
      client.publish('tablica/v1/shop-1/rates', '1;9,99;9,99\n', {qos: 1, retain: true}, (error) => {
        client.end(true);
        resolve(error ? error.code : 0);
      });
    });
    client.on('error', (error) => resolve('error ' + error.message));
    });
  }, [chain.passwords.viewer]);
  assert.equal(reason, 135, 'PUBACK: not authorized');
  assert.equal(unstamped(chain.retainedRates('shop-1')), good);
});

test('a shop whose agent is killed shows disconnected within its keep-alive', async () => {
  chain.killAgent('shop-2');
  await viewer.waitForFunction(
      () => document.querySelector('#shop-rows tr[data-shop="shop-2"] td.online').textContent === 'rozłączony',
      null, {timeout: KeepAliveMs * 1.5});
  // Disconnected is an attention, after the rejected shop-3.
  const order = await viewer.$$eval('#shop-rows tr', (rows) => rows.map((tr) => tr.dataset.shop));
  assert.deepEqual(order, ['shop-3', 'shop-2', 'shop-1']);
  // The filter finds it by that word, typed with or without its letters,
  // and a state or a problem by its words.
  const shown = () => viewer.$$eval('#shop-rows tr:not([hidden])', (rows) => rows.map((tr) => tr.dataset.shop));
  for (const [typed, shops] of [['rozłączony', ['shop-2']], ['ROZLACZONY', ['shop-2']], ['odrzucona', ['shop-3']],
                                ['aktualną', ['shop-2', 'shop-1']], ['linia 2', ['shop-3']], ['', order]]) {
    await viewer.fill('#filter', typed);
    assert.deepEqual(await shown(), shops, typed);
  }
});

test('a shop\'s board is the picture tablica-fill draws of the same table, with its own 10 rows', async () => {
  await row(hq, 'shop-1').locator('button.open').click();
  const board = hq.locator('#board svg');
  await board.waitFor();
  // The state said once, in the office's words; the agent's only for IT.
  assert.equal(await hq.textContent('#shop-summary'), 'pokazuje aktualną tabelę, oddział połączony.');
  assert.match(await hq.textContent('#shop-tech'), /^agent: połączony z brokerem \(online 1\)\nstan: shown\n/);
  assert.equal(await hq.locator('#shop-tech').isVisible(), false);
  // The board's own rows: ten numbered, none beyond.
  assert.deepEqual(await board.evaluate((svg) => [...svg.querySelectorAll('text[font-size="22"]')]
      .map((text) => text.textContent)), Array.from({length: 10}, (_, i) => String(i + 1)));
  assert.equal(await board.getAttribute('viewBox'), '0 0 480 740');
  const shown = await board.screenshot();
  const svg = fillSays(good, '--svg', '-').out;
  assert.match(svg, /<svg/);
  // The fill's picture in the board's place, with the page's own styles: the
  // same browser draws it at the same size and the same fraction of a pixel.
  const page = hq;
  const made = await page.locator('#board').evaluate((element) => element.innerHTML);
  await page.locator('#board').evaluate((element, text) => {
    element.innerHTML = text.replace(/^<\?xml[^>]*>\s*/, '');
  }, svg);
  const drawn = await board.screenshot();
  await page.locator('#board').evaluate((element, text) => {
    element.innerHTML = text;
  }, made);
  if (process.env.TABLICA_KEEP) {
    fs.writeFileSync(path.join(chain.dir, 'shown.png'), shown);
    fs.writeFileSync(path.join(chain.dir, 'drawn.png'), drawn);
  }
  // The fill draws 32 rows: the title, headings and rows 1 to 10 (684 of
  // the board's 740 units) are compared.
  const differing = await page.evaluate(async ([a, b, part]) => {
    const pixels = async (base64) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + base64;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, image.width, image.height);
    };
    const [x, y] = [await pixels(a), await pixels(b)];
    if (x.width !== y.width) return `widths ${x.width} ${y.width}`;
    let count = 0;
    const where = [x.width, x.height, 0, 0];
    for (let i = 0; i < x.width * Math.floor(x.height * part) * 4; i += 4) {
      if (Math.abs(x.data[i] - y.data[i]) + Math.abs(x.data[i + 1] - y.data[i + 1]) +
          Math.abs(x.data[i + 2] - y.data[i + 2]) > 0) {
        count += 1;
        const [px, py] = [(i / 4) % x.width, Math.floor(i / 4 / x.width)];
        where[0] = Math.min(where[0], px), where[1] = Math.min(where[1], py);
        where[2] = Math.max(where[2], px), where[3] = Math.max(where[3], py);
      }
    }
    return count ? `${count} pixels within (${where.join(', ')})` : 0;
  }, [shown.toString('base64'), drawn.toString('base64'), 684 / 740]);
  assert.equal(differing, 0, 'pixels that differ');
});

test('a malformed status, published as its shop, is told on that shop\'s line alone', async () => {
  // Each with its own shop's certificate, all at once.
  const ca = fs.readFileSync(path.join(chain.dir, 'ca.crt'));
  await Promise.all(Malformed.map(async ([id, payload]) => {
    const shop = await mqtt.connectAsync(`mqtts://127.0.0.1:${chain.shopPort}`, {
      ca, cert: fs.readFileSync(path.join(chain.dir, `${id}.crt`)),
      key: fs.readFileSync(path.join(chain.dir, `${id}.key`)), reconnectPeriod: 0,
      clientId: `tablica-agent-${id}`,
    });
    await shop.publishAsync(`tablica/v1/${id}/status`, payload(id), {qos: 1, retain: true});
    await shop.endAsync();
  }));
  const malformed = Malformed.map(([id]) => id);
  // A malformed status's line: its state, problems and age; the chain's own
  // shops as the cases before left them, shop-3 behind the table the ledger
  // sent it and it refused. The ledger keeps serving through statuses near
  // the broker's bound: its summary cuts them.
  const expected = {
    'shop-1': 'pokazuje aktualną tabelę',
    'shop-2': 'pokazuje aktualną tabelę',
    'shop-3': 'tabela odrzucona, w tyle za centralą',
    ...Object.fromEntries(malformed.map((id) => [id, ['stan nieczytelny', '', '-']])),
  };
  const lines = (ids) => Object.fromEntries([...document.querySelectorAll('#shop-rows tr')].map((tr) => {
    const text = (name) => tr.querySelector(`td.${name}`).textContent;
    return [tr.dataset.shop, ids.includes(tr.dataset.shop) ? [text('state'), text('problems'), text('age')]
                                                          : text('state')];
  }));
  for (const [name, page] of [['hq', hq], ['viewer', viewer]]) {
    let drawn;
    for (const deadline = Date.now() + 10000; Date.now() < deadline; await page.waitForTimeout(100)) {
      if (isDeepStrictEqual(drawn = await page.evaluate(lines, malformed), expected)) break;
    }
    assert.deepEqual(drawn, expected, name);
    assert.match(await row(page, 'shop-3').locator('td.problems').textContent(), /linia 2/, name);
    assert.equal(await row(page, 'shop-2').locator('td.online').textContent(), 'rozłączony', name);
    assert.equal(await page.locator('#no-shops').isVisible(), false, name);
    assert.match(await page.textContent('#counts'), new RegExp(`^\\(${3 + malformed.length} oddziałów, `), name);
  }
  // Its board says the same.
  await row(viewer, malformed[0]).locator('button.open').click();
  await viewer.locator('#shop').waitFor();
  assert.equal(await viewer.textContent('#shop-summary'), 'stan nieczytelny.');
  await viewer.click('#shop-close');
  assert.deepEqual(pageErrors, []);
});

test('ids in natural order, and the overview sorted by a column both ways', async () => {
  const status = (id, changes) => [`tablica/v1/${id}/status`, JSON.stringify(agentStatus(id, changes))];
  await publishAsStray([
    status('shop-10', {problems: ['a; "b"']}), ['tablica/v1/shop-10/online', '1'],
    status('shop-9'), ['tablica/v1/shop-9/online', '1'],
  ]);
  await hq.waitForSelector('#shop-rows tr[data-shop="shop-9"]');
  await hq.waitForSelector('#shop-rows tr[data-shop="shop-10"]');
  const all = await hq.$$eval('#shop-rows tr', (rows) => rows.map((tr) => tr.dataset.shop));
  assert.deepEqual(all.filter((id) => ['shop-1', 'shop-9', 'shop-10'].includes(id)), ['shop-1', 'shop-9', 'shop-10']);
  const ours = ['shop-1', 'shop-2', 'shop-3', 'shop-9', 'shop-10'];
  const sklep = hq.locator('#shops th[data-column="id"]');
  for (const [direction, expected] of [['ascending', ours], ['descending', [...ours].reverse()], ['none', null]]) {
    await sklep.locator('button').click();
    assert.equal(await sklep.getAttribute('aria-sort'), direction);
    // By id alone, whatever the shops' states; then the attention order back.
    await hq.waitForFunction(([ids, back]) => {
      const shown = [...document.querySelectorAll('#shop-rows tr')].map((tr) => tr.dataset.shop);
      return ids ? shown.filter((id) => ids.includes(id)).join() === ids.join() : shown.join() === back.join();
    }, [expected, all]);
  }
});

test('the shown lines exported as CSV for a Polish spreadsheet', async () => {
  await hq.fill('#filter', 'shop-1');
  await hq.waitForFunction(() => document.querySelectorAll('#shop-rows tr:not([hidden])').length === 2);
  const [download] = await Promise.all([hq.waitForEvent('download'), hq.click('#export')]);
  assert.equal(download.suggestedFilename(), 'oddzialy.csv');
  const bytes = fs.readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lines = bytes.toString('utf8').slice(1).split('\r\n');
  assert.deepEqual(lines.map((line) => line.replace(/;20\d\d-[^;]*Z;/, ';AT;')), [
    'Oddział;Łączność;Stan;Zmiana (UTC);Waluty;Problemy',
    'shop-1;połączony;pokazuje aktualną tabelę;AT;;',
    'shop-10;połączony;pokazuje aktualną tabelę;AT;;"a; ""b"""',
    '',
  ]);
  await hq.fill('#filter', '');
});

test('a board nobody knows is drawn hatched as unknown, not dark; a shop with no status needs attention', async () => {
  await publishAsStray([
    [`tablica/v1/shop-11/status`, JSON.stringify(agentStatus('shop-11', {
      state: 'unreachable', shown: null, problems: ['nie znaleziono tablicy'],
      rows: Array.from({length: 10}, (_, i) => ({row: i + 1, buying: null, selling: null}))}))],
    ['tablica/v1/shop-12/online', '1'],
  ]);
  await hq.waitForSelector('#shop-rows tr[data-shop="shop-12"]');
  for (const [shop, rows] of [['shop-11', 10], ['shop-12', 32]]) {
    await row(hq, shop).locator('button.open').click();
    await hq.waitForFunction((id) => document.querySelector('#shop-id').textContent === id, shop);
    const board = hq.locator('#board svg');
    const drawn = await board.evaluate((svg) => ({
      rows: svg.querySelectorAll('text[font-size="22"]').length,
      hatched: svg.querySelectorAll('rect.unknown').length,
      cells: svg.querySelectorAll('use').length,
      legend: [...svg.querySelectorAll('text')].some((text) => text.textContent === 'NIEZNANY'),
    }));
    // Every row hatched, the legend's swatch besides; no cell drawn dark.
    assert.deepEqual(drawn, {rows, hatched: rows + 1, cells: 0, legend: true}, shop);
    // What the browser draws in a row's place is the grey, not the dark board.
    const box = await board.boundingBox();
    const shot = await hq.screenshot({clip: {x: box.x + box.width * 0.3, y: box.y + box.height * (130 / (140 + 60 * rows)),
                                             width: 1, height: 1}});
    const pixel = await hq.evaluate(async (base64) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + base64;
      await image.decode();
      const canvas = new OffscreenCanvas(1, 1);
      canvas.getContext('2d').drawImage(image, 0, 0);
      return [...canvas.getContext('2d').getImageData(0, 0, 1, 1).data.slice(0, 3)];
    }, shot.toString('base64'));
    assert.ok(pixel.every((channel) => channel > 0x40), `${shop}: ${pixel}`);
    await hq.click('#shop-close');
  }
  await hq.check('#only-attention');
  const attention = await shownIds(hq);
  assert.ok(attention.includes('shop-12') && attention.includes('shop-11'), attention.join());
  assert.ok(!attention.includes('shop-1'), attention.join());
  await hq.uncheck('#only-attention');
});

test('a send to a shop offline ends in a summary naming it offline; rows above a board name the shop', async () => {
  await publishAsStray([[`tablica/v1/shop-13/status`, JSON.stringify(agentStatus('shop-13', {
    rows: Array.from({length: 4}, (_, i) => ({row: i + 1, buying: '1', selling: '2'}))}))]]);
  await hq.waitForSelector('#shop-rows tr[data-shop="shop-13"]');
  await hq.fill('#filter', '');
  await hq.click('#choose-none');
  for (const shop of ['shop-1', 'shop-2', 'shop-13']) await row(hq, shop).locator('input.choose').check();
  await hq.fill('#rates-text', '1;4,00;4,10\n5;5,00;5,10\n');
  await hq.waitForFunction(() => document.querySelectorAll('#problems li').length === 1);
  assert.match(await hq.textContent('#problems li'), /linia 2 .*4.* \(oddziały: shop-13\)$/);
  await row(hq, 'shop-13').locator('input.choose').uncheck();
  await hq.waitForFunction(() => document.querySelectorAll('#problems li').length === 0);
  // A layout file, then its text typed over: the file field no longer names it.
  const layoutFile = path.join(chain.dir, 'layout-typed.txt');
  fs.writeFileSync(layoutFile, 'USD;1\n');
  await hq.setInputFiles('#layout-file', layoutFile);
  await hq.waitForFunction(() => document.querySelector('#layout-text').value === 'USD;1\n');
  await hq.fill('#layout-text', '');
  assert.equal(await hq.inputValue('#layout-file'), '');
  await hq.waitForFunction(() => !document.querySelector('#send').disabled);
  await hq.click('#send');
  await hq.waitForFunction(() => /^Gotowe: nowe kursy na tablicy: 1 z 2; /.test(document.querySelector('#send-state').textContent),
                           null, {timeout: BoardsShowMs});
  assert.match(await hq.textContent('#send-state'), /; rozłączone: 1; czeka: 0\.$/);
  assert.equal(await hq.locator('#send-shops li[data-shop="shop-2"]').getAttribute('class'), 'offline');
  assert.match(await hq.textContent('#send-shops li[data-shop="shop-2"]'), /^shop-2: oddział rozłączony/);
  assert.equal(await hq.locator('#send-shops li[data-shop="shop-1"]').getAttribute('class'), 'in-step');
  // Another table: the last send's results were the one before's.
  await hq.fill('#rates-text', '1;4,20;4,30\n');
  await hq.waitForFunction(() => document.querySelector('#send-state').textContent === '' &&
                                 document.querySelectorAll('#send-shops li').length === 0);
  assert.deepEqual(pageErrors, []);
});

test('with console.js blocked, Enter in the login form sends the password nowhere', async () => {
  const page = await newPage('blocked', {width: 1024, height: 600});
  const password = chain.passwords.hq;
  const requests = [];
  page.on('request', (request) => requests.push(request));
  await page.route('**/console.js', (route) => route.abort());
  await page.goto(chain.consoleUrl);
  await page.fill('#user', 'hq');
  await page.fill('#password', password);
  const submitted = page.waitForRequest((request) => request.isNavigationRequest());
  await page.press('#password', 'Enter');
  const request = await submitted;
  assert.equal(new URL(request.url()).search, '', request.url());
  assert.ok(!request.postData(), `the form sent ${request.postData()}`);
  for (const sent of requests) {
    const told = JSON.stringify([sent.url(), sent.headers(), sent.postData()]);
    for (const secret of [password, encodeURIComponent(password)]) {
      assert.ok(!told.includes(secret), `a request carries the password: ${sent.method()} ${sent.url()}`);
    }
  }
  await page.close();
});

test('a lost connection asks to log in again, and keeps no password for it', async () => {
  await chain.stopBroker();
  await hq.locator('#login').waitFor({state: 'visible', timeout: PageKeepAliveMs * 1.5});
  assert.equal(await hq.textContent('#login-message'), 'Połączenie z serwerem utracone. Zaloguj się ponownie.');
  assert.equal(await hq.locator('#work').isVisible(), false);
  assert.equal(await hq.inputValue('#password'), '');
});
