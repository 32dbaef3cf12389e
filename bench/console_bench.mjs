// The console with many shops: a broker with the shipped files, N retained
// statuses and presences published by a client of the benchmark's own, a real
// tablica-hq serve that makes its summary from them, then Debian's Chromium
// logs in as viewer. Measured in the page: from the login until every shop
// has its line, one filter keystroke until the lines are drawn, and the bytes
// the first load transferred; first with the ledger's summary, then with the
// ledger stopped (the shops' statuses alone). The floor beside them: a bare
// MQTT.js client in Node over the same wss, from its connect until it has
// the summary, and until it has every retained status and presence.
//   node bench/console_bench.mjs [SHOPS] [RUNS]   (1000, 5)
// with the environment of tests/console (TABLICA_SOURCE_DIR, TABLICA_WEB_DIR,
// TABLICA_HQ, MOSQUITTO, NGINX; BENCH_MAX_PACKET: the broker's max_packet_size
// in place of the shipped one); it prints a Markdown table.
import {createRequire} from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

import {startChain} from '../tests/console/chain.mjs';

const source = process.env.TABLICA_SOURCE_DIR;
const require = createRequire(path.join(source, 'web', 'package.json'));
const {chromium} = require('playwright-core');
const mqtt = require('mqtt');

const shops = Number(process.argv[2] || 1000);
const runs = Number(process.argv[3] || 5);
const states = ['shown', 'shown', 'shown', 'sending', 'rejected', 'unreachable', 'waiting'];

function statusOf(i) {
  const state = states[i % states.length];
  const digest = (n) => n.toString(16).padStart(64, '0');
  const rows = Array.from({length: 10}, (_, r) => ({row: r + 1, buying: '4,0512', selling: '4,1234'}));
  return JSON.stringify({
    shop: `shop-${i}`, state, target: digest(1), shown: state === 'shown' ? digest(1) : null, rows,
    problems: state === 'rejected' ? ['tabela: linia 2: kurs "4,1x" ma znak, ktorego tablica nie pokaze']
              : state === 'unreachable' ? ['nie znaleziono tablicy: brak urzadzenia'] : [],
    at: new Date(Date.now() - i * 1000).toISOString().replace(/\.\d+Z$/, 'Z'), version: '1.0.0',
  });
}

const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const chain = await startChain({
  source, web: process.env.TABLICA_WEB_DIR, mosquitto: process.env.MOSQUITTO, nginx: process.env.NGINX,
  agent: '', emulatorDir: '', viewer: '', shops: [],
  // The shops' statuses come from one client of the benchmark's, which the
  // shipped console-acl would not let write them.
  extraAcl: 'user bench\ntopic write tablica/v1/+/status\ntopic write tablica/v1/+/online\n',
  users: ['hq', 'viewer', 'bench'],
  ledger: process.env.TABLICA_HQ,
  maxPacketSize: Number(process.env.BENCH_MAX_PACKET || 0),
});
const ca = fs.readFileSync(path.join(chain.dir, 'ca.crt'));
const SummaryParts = 'tablica/v1/hq/summary/+';

// Resolves with the ledger's summary parts once they name every shop.
async function summaryOfAll() {
  const client = await mqtt.connectAsync(chain.mqttUrl, {
    username: 'viewer', password: chain.passwords.viewer, protocolVersion: 5, ca, clientId: 'tablica-bench-summary',
  });
  try {
    return await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no summary of every shop within 120 s; the ledger\'s log:\n' +
                                                     fs.readFileSync(path.join(chain.dir, 'ledger.log'), 'utf8')
                                                         .split('\n').slice(-10).join('\n'))), 120000);
      const parts = new Map();
      client.on('message', (topic, payload) => {
        if (payload.length === 0) return parts.delete(topic);
        parts.set(topic, Object.keys(JSON.parse(payload.toString()).shops).length);
        if ([...parts.values()].reduce((sum, n) => sum + n, 0) < shops) return;
        clearTimeout(timer);
        resolve({parts: parts.size, bytes: 0});
      });
      client.subscribe(SummaryParts, {qos: 1});
    });
  } finally {
    await client.endAsync();
  }
}
try {
  const publisher = mqtt.connect(chain.mqttUrl, {
    username: 'bench', password: chain.passwords.bench, ca: fs.readFileSync(path.join(chain.dir, 'ca.crt')),
    clientId: 'tablica-bench-publisher',
  });
  await new Promise((resolve, reject) => {
    publisher.on('connect', resolve);
    publisher.on('error', reject);
  });
  await Promise.all(Array.from({length: shops}, (_, i) => Promise.all([
    publisher.publishAsync(`tablica/v1/shop-${i}/status`, statusOf(i), {qos: 1, retain: true}),
    publisher.publishAsync(`tablica/v1/shop-${i}/online`, i % 11 === 0 ? '0' : '1', {qos: 1, retain: true}),
  ])));
  await publisher.endAsync();
  await chain.startLedger();
  const summary = await summaryOfAll();

  // The bare client subscribes as the page does, in one request.
  const floors = [];
  for (let run = 0; run < runs; ++run) floors.push(await bareClient(run, summary.parts));

  const browser = await chromium.launch({executablePath: '/usr/bin/chromium', args: chain.chromiumArguments()});
  const withLedger = await measurePage(browser);
  // No ledger: the shops' statuses alone.
  await chain.stopLedger();
  const statusesOnly = await measurePage(browser, false);
  await browser.close();
  const median = (list, key) => list.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(`load average before the runs: ${load}; the summary in ${summary.parts} parts`);
  console.log('| shops | runs | first load | login to every line ms | login to the summary drawn ms | ' +
              'bare client, the summary ms | bare client, every status ms | one filter keystroke ms | ' +
              'lines after the filter | first load bytes |');
  console.log('|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|');
  for (const [name, results, bare] of [['the ledger\'s summary', withLedger, floors],
                                       ['statuses only (no ledger)', statusesOnly, floors]]) {
    const drawn = median(results, 'drawn');
    console.log(`| ${shops} | ${runs} | ${name} | ${median(results, 'loaded').toFixed(0)} | ` +
                `${Number.isFinite(drawn) ? drawn.toFixed(0) : '-'} | ${median(bare, 'summary')} | ` +
                `${median(bare, 'all')} | ${median(results, 'filtered').toFixed(1)} | ${results[0].shown} | ` +
                `${results[0].bytes} |`);
    console.log('  all runs [every line, summary drawn, long tasks, keystroke]: ' +
                JSON.stringify(results.map((r) => [r.loaded, r.drawn, r.busy, r.filtered].map(Math.round))));
  }
} finally {
  await chain.stop();
}

// From its connect until it has the summary (whole, or every part), and
// until it has every retained status and presence.
async function bareClient(run, parts = 0) {
  const start = Date.now();
  const client = mqtt.connect(chain.mqttUrl, {
    username: 'viewer', password: chain.passwords.viewer, protocolVersion: 5, ca, clientId: `tablica-bench-${run}`,
  });
  let got = 0, gotParts = 0;
  let summary = NaN, all = NaN;
  await new Promise((resolve) => {
    client.on('connect', () => client.subscribe(['tablica/v1/hq/ledger', SummaryParts, 'tablica/v1/+/status',
                                                 'tablica/v1/+/online'], {qos: 1}));
    client.on('message', (topic) => {
      if (topic.startsWith('tablica/v1/hq/summary/') && ++gotParts === parts) {
        summary = Date.now() - start;
      } else if (!topic.startsWith('tablica/v1/hq/') && ++got === 2 * shops) {
        all = Date.now() - start;
      }
      if (got === 2 * shops && !Number.isNaN(summary)) resolve();
    });
  });
  await client.endAsync();
  return {summary, all};
}

async function measurePage(browser, live = true) {
  const results = [];
  for (let run = 0; run < runs; ++run) {
    const context = await browser.newContext({viewport: {width: 1366, height: 768}});
    const page = await context.newPage();
    await page.goto(chain.consoleUrl);
    const bytes = await page.evaluate(() => performance.getEntriesByType('navigation')
        .concat(performance.getEntriesByType('resource'))
        .reduce((sum, entry) => sum + entry.transferSize, 0));
    // As a person would, after the page has started: its module compiled
    // and its grid built.
    await page.waitForSelector('#grid-rows tr', {state: 'attached'});
    await page.fill('#user', 'viewer');
    await page.fill('#password', chain.passwords.viewer);
    const {loaded, drawn, busy} = await page.evaluate(([count, live]) => new Promise((resolve) => {
      // The page's own tasks of 50 ms and more until then, as Chromium counts them.
      let busy = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) busy += entry.duration;
      }).observe({type: 'longtask'});
      const start = performance.now();
      let loaded = NaN;
      document.querySelector('#login-button').click();
      const look = () => {
        // Every shop has its line, and every line its status; then, where
        // the ledger runs, the summary drawn too.
        const states = document.querySelectorAll('#shop-rows td.state');
        if (Number.isNaN(loaded) && states.length === count && [...states].every((td) => td.textContent !== '-')) {
          loaded = performance.now() - start;
        }
        const ledger = document.querySelector('#overview').dataset.ledger;
        if (!Number.isNaN(loaded) && (!live || ledger === 'live')) {
          resolve({loaded, drawn: live ? performance.now() - start : NaN, busy});
        } else {
          requestAnimationFrame(look);
        }
      };
      look();
    }), [shops, live]);
    // The keystroke once the rest of the retained messages are in.
    await page.waitForTimeout(3000);
    const filtered = await page.evaluate(() => new Promise((resolve) => {
      const filter = document.querySelector('#filter');
      const start = performance.now();
      filter.value = 'shop-12';
      filter.dispatchEvent(new Event('input'));
      // After the next frame's paint.
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
    }));
    const shown = await page.$$eval('#shop-rows tr:not([hidden])', (rows) => rows.length);
    results.push({loaded, drawn, busy, filtered, bytes, shown});
    await context.close();
  }
  return results;
}
