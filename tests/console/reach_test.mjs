// Who reaches the console from another machine: the chain of chain.mjs runs
// in a network namespace of its own with the shipped console-loopback.nft
// loaded there, and a second namespace, joined to it by a veth pair, stands
// for another machine. From there nginx's port serves the page and carries a
// login over wss, and the broker's websockets port, which mosquitto 2.0.11
// binds to every interface, takes no connection.
//   node reach_test.mjs   as root, with the environment ctest gives it
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import path from 'node:path';
import {after, before, test} from 'node:test';

const inside = process.env.TABLICA_REACH_OTHER;
if (!inside) {
  // The outer run: two namespaces and the pair between them, then this file
  // again inside the first.
  if (process.getuid() !== 0) {
    console.log('# SKIP: network namespaces need root');
    process.exit(0);
  }
  const tag = `${process.pid}`;
  const [chainNs, otherNs] = [`tablica-chain-${tag}`, `tablica-other-${tag}`];
  const ip = (...args) => execFileSync('ip', args, {stdio: ['ignore', 'ignore', 'inherit']});
  let status;
  try {
    ip('netns', 'add', chainNs);
    ip('netns', 'add', otherNs);
    ip('link', 'add', `tc${tag}`, 'netns', chainNs, 'type', 'veth', 'peer', 'name', `to${tag}`, 'netns', otherNs);
    ip('-n', chainNs, 'addr', 'add', '10.213.0.1/30', 'dev', `tc${tag}`);
    ip('-n', otherNs, 'addr', 'add', '10.213.0.2/30', 'dev', `to${tag}`);
    for (const [ns, link] of [[chainNs, `tc${tag}`], [otherNs, `to${tag}`]]) {
      ip('-n', ns, 'link', 'set', 'lo', 'up');
      ip('-n', ns, 'link', 'set', link, 'up');
    }
    status = spawnSync('ip', ['netns', 'exec', chainNs, process.execPath, ...process.execArgv, process.argv[1]],
                       {stdio: 'inherit', env: {...process.env, TABLICA_REACH_OTHER: otherNs}}).status;
  } finally {
    for (const ns of [chainNs, otherNs]) spawnSync('ip', ['netns', 'del', ns]);
  }
  process.exit(status ?? 1);
}

const {startChain} = await import('./chain.mjs');
const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; ctest sets it (label console)`);
  return value;
};
const source = env('TABLICA_SOURCE_DIR');
const address = '10.213.0.1';
let chain;

// What a program run in the other namespace printed, and how it ended.
function fromOther(program, ...args) {
  const ran = spawnSync('ip', ['netns', 'exec', inside, program, ...args], {encoding: 'utf8', timeout: 20000});
  return {status: ran.status, out: ran.stdout, err: ran.stderr};
}

// A TCP connection from the other namespace to PORT: 'open' or why not.
function connectFromOther(port) {
  const ran = fromOther(process.execPath, '-e', `
    const socket = require('node:net').connect(${port}, '${address}');
    socket.setTimeout(5000, () => { console.log('timed out'); process.exit(); });
    socket.on('connect', () => { console.log('open'); process.exit(); });
    socket.on('error', (error) => { console.log(error.code); process.exit(); });`);
  return ran.out.trim();
}

// A console login over URL from the other namespace, with MQTT.js: 'logged
// in' or the error.
function logInFromOther(url) {
  const ran = fromOther(process.execPath, '--input-type=module', '-e', `
    import {createRequire} from 'node:module';
    import fs from 'node:fs';
    const mqtt = createRequire(${JSON.stringify(path.join(source, 'web', 'package.json'))})('mqtt');
    const client = mqtt.connect(${JSON.stringify(url)}, {
      username: 'viewer', password: ${JSON.stringify(chain.passwords.viewer)}, reconnectPeriod: 0,
      connectTimeout: 5000, clientId: 'tablica-konsola-other', ca: fs.readFileSync(${JSON.stringify(path.join(chain.dir, 'ca.crt'))}),
    });
    client.on('connect', () => { console.log('logged in'); client.end(true); });
    client.on('error', (error) => { console.log('error ' + (error.code || error.message)); process.exit(); });
    client.on('close', () => process.exit());`);
  return ran.out.trim().split('\n')[0];
}

before(async () => {
  chain = await startChain({
    source, web: env('TABLICA_WEB_DIR'), mosquitto: env('MOSQUITTO'), nginx: env('NGINX'),
    agent: '', emulatorDir: '', viewer: '', host: address, firewall: true,
  });
});

after(async () => {
  if (chain) await chain.stop();
});

test('from another machine, nginx serves the page and takes a login over wss', () => {
  const page = fromOther('curl', '-sS', '--http2', '--cacert', path.join(chain.dir, 'ca.crt'), '-o', '-', '-w',
                         '%{http_version} %{content_type}', chain.consoleUrl);
  assert.equal(page.status, 0, page.err);
  assert.ok(page.out.includes('<form id="login-form"'), page.out);
  assert.ok(page.out.endsWith('2 text/html; charset=utf-8'), page.out);
  assert.equal(logInFromOther(chain.mqttUrl), 'logged in');
});

test('from another machine, the broker\'s websockets port takes no connection', () => {
  // mosquitto listens on every interface there, whatever its listener says.
  const listening = execFileSync('ss', ['-Hltn', `sport = :${chain.consolePort}`], {encoding: 'utf8'});
  assert.match(listening, new RegExp(`\\*:${chain.consolePort}\\b`), listening);
  assert.equal(connectFromOther(chain.consolePort), 'ECONNREFUSED');
  assert.match(logInFromOther(`ws://${address}:${chain.consolePort}/mqtt`), /^error ECONNREFUSED/);
  assert.equal(connectFromOther(chain.webPort), 'open');
});
