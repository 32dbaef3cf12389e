// A chain on loopback for the console's tests and benchmark: mosquitto with
// the shipped examples/broker files and nginx with the shipped site in front
// of it (their folders and ports made this run's own), certificates by
// make-certs.sh, the console's users by make-user.sh, and tablica-agent runs
// on emulated USB boards.
import {execFileSync, spawn} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect(port, host);
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Replaces the one line that is exactly FROM (leading blanks aside); throws
// when it is not there once.
function replaceLine(text, from, to) {
  const lines = text.split('\n');
  const at = lines.flatMap((line, i) => (line.trim() === from ? [i] : []));
  if (at.length !== 1) throw new Error(`the shipped file has ${at.length} lines "${from}"`);
  lines[at[0]] = to;
  return lines.join('\n');
}

// extraAcl: lines added to the shipped console-acl, for a benchmark's publisher;
// certificates: shop ids given a certificate but no agent, to publish as them;
// host: the address nginx listens on, and its certificate names;
// firewall: console-loopback.nft loaded first, in a network namespace of the
// caller's own (nft rules belong to the namespace); extraCertAcl: lines added
// to the certificate listener's acl; ledger: tablica-hq, which startLedger
// runs as serve with the hq certificate; maxPacketSize: the broker's bound in
// place of the shipped one.
export async function startChain({source, agent, emulatorDir, viewer, mosquitto, nginx = '/usr/sbin/nginx', web,
                                  shops = [], rows = 10, users = ['hq', 'viewer'], extraAcl = '',
                                  certificates = [], host = '127.0.0.1', firewall = false, extraCertAcl = '',
                                  ledger = '', maxPacketSize = 0}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tablica-console-'));
  const broker = path.join(source, 'examples', 'broker');
  const run = (program, args, options = {}) => execFileSync(program, args, {encoding: 'utf8', ...options});
  const certs = path.join(broker, 'make-certs.sh');
  run('bash', [certs, dir, 'ca']);
  run('bash', [certs, dir, 'broker', 'localhost', ...new Set(['127.0.0.1', host])]);
  for (const name of ['hq', ...shops, ...certificates]) run('bash', [certs, dir, 'client', name]);
  const passwords = {};
  for (const user of users) {
    passwords[user] = run('bash', [path.join(broker, 'make-user.sh'), path.join(dir, 'passwords'), user]).trim();
  }

  const [shopPort, consolePort, hqPort, webPort] = [await freePort(), await freePort(), await freePort(),
                                                    await freePort()];
  let config = fs.readFileSync(path.join(broker, 'mosquitto.conf'), 'utf8');
  config = config.replaceAll('/etc/mosquitto/tablica', dir);
  config = replaceLine(config, 'persistence_location /var/lib/mosquitto/tablica/',
                       `persistence_location ${dir}/data/`);
  config = replaceLine(config, 'listener 8883', `listener ${shopPort} 127.0.0.1`);
  config = replaceLine(config, 'listener 8884', `listener ${consolePort} 127.0.0.1`);
  config = replaceLine(config, 'listener 8885', `listener ${hqPort} 127.0.0.1`);
  if (maxPacketSize) config = replaceLine(config, 'max_packet_size 66560', `max_packet_size ${maxPacketSize}`);
  // Run as root, mosquitto would open its files as the mosquitto user, who
  // cannot reach the test's folder where it is in a clone in root's home
  // (mode 700): it stays who runs it.
  fs.writeFileSync(path.join(dir, 'mosquitto.conf'), config + '\nuser root\n');
  fs.writeFileSync(path.join(dir, 'acl'), fs.readFileSync(path.join(broker, 'acl'), 'utf8') + extraCertAcl);
  fs.writeFileSync(path.join(dir, 'console-acl'),
                   fs.readFileSync(path.join(broker, 'console-acl'), 'utf8') + extraAcl);
  fs.mkdirSync(path.join(dir, 'data'));
  if (firewall) {
    const rules = fs.readFileSync(path.join(broker, 'console-loopback.nft'), 'utf8');
    fs.writeFileSync(path.join(dir, 'console-loopback.nft'),
                     replaceLine(rules, 'tcp dport 8884 iif != "lo" reject with tcp reset',
                                 `tcp dport ${consolePort} iif != "lo" reject with tcp reset`));
    run('nft', ['-f', path.join(dir, 'console-loopback.nft')]);
  }

  // The shipped site, in a main configuration of the test's own: its pid,
  // logs and temporary files in the test's folder, and, run as root, its
  // workers left root, since www-data cannot reach a clone in root's home.
  let site = fs.readFileSync(path.join(broker, 'nginx-tablica.conf'), 'utf8');
  site = site.replaceAll('/etc/mosquitto/tablica', dir).replaceAll('/usr/share/tablica/web', web);
  site = replaceLine(site, 'listen 443 ssl http2;', `listen ${host}:${webPort} ssl http2;`);
  site = replaceLine(site, 'listen [::]:443 ssl http2;', '');
  site = replaceLine(site, 'proxy_pass http://127.0.0.1:8884;', `proxy_pass http://127.0.0.1:${consolePort};`);
  fs.writeFileSync(path.join(dir, 'nginx-tablica.conf'), site);
  fs.mkdirSync(path.join(dir, 'nginx'));
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `${process.getuid() === 0 ? 'user root;\n' : ''}worker_processes 1;
pid ${dir}/nginx/nginx.pid;
error_log ${dir}/nginx.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log ${dir}/nginx/access.log;
  client_body_temp_path ${dir}/nginx/body;
  proxy_temp_path ${dir}/nginx/proxy;
  fastcgi_temp_path ${dir}/nginx/fastcgi;
  uwsgi_temp_path ${dir}/nginx/uwsgi;
  scgi_temp_path ${dir}/nginx/scgi;
  include ${dir}/nginx-tablica.conf;
}
`);

  const processes = new Map();
  const started = (name, program, args, environment = {}) => {
    const log = fs.openSync(path.join(dir, `${name}.log`), 'w');
    const child = spawn(program, args, {stdio: ['ignore', log, log], env: {...process.env, ...environment}});
    fs.closeSync(log);
    processes.set(name, child);
    return child;
  };
  const brokerProcess = started('broker', mosquitto, ['-c', path.join(dir, 'mosquitto.conf')]);
  for (let i = 0; !(await accepts(shopPort) && await accepts(consolePort) && await accepts(hqPort)); ++i) {
    if (brokerProcess.exitCode !== null || i > 100) {
      throw new Error('mosquitto did not start: ' + fs.readFileSync(path.join(dir, 'broker.log'), 'utf8'));
    }
    await sleep(50);
  }
  const nginxProcess = started('nginx', nginx, ['-p', path.join(dir, 'nginx'), '-c', path.join(dir, 'nginx.conf'),
                                                '-e', path.join(dir, 'nginx.log'), '-g', 'daemon off;']);
  for (let i = 0; !(await accepts(webPort, host)); ++i) {
    if (nginxProcess.exitCode !== null || i > 100) {
      throw new Error('nginx did not start: ' + fs.readFileSync(path.join(dir, 'nginx.log'), 'utf8'));
    }
    await sleep(50);
  }

  // Headquarters' tools have a listener of their own, where they run side by side.
  const as = (name) => ['-h', '127.0.0.1', '-p', String(name === 'hq' ? hqPort : shopPort), '--cafile', path.join(dir, 'ca.crt'),
                        '--cert', path.join(dir, `${name}.crt`), '--key', path.join(dir, `${name}.key`)];
  const stateFile = (shop) => path.join(dir, `${shop}.state`);
  shops.forEach((shop, i) => {
    run(viewer, ['--reset', stateFile(shop)]);
    started(shop, agent, ['--broker', `mqtts://127.0.0.1:${shopPort}`, '--shop', shop, '--port', 'USB',
                          '--cafile', path.join(dir, 'ca.crt'), '--cert', path.join(dir, `${shop}.crt`),
                          '--key', path.join(dir, `${shop}.key`), '--rows', String(rows)],
            {LD_LIBRARY_PATH: emulatorDir, QVD2XX_STATE: stateFile(shop),
             QVD2XX_DEVICES: `Tablica kursow|QV0000${i + 1}`});
  });

  // The broker's key, as Chromium is told to trust it and nothing else.
  const spki = crypto.createPublicKey(fs.readFileSync(path.join(dir, 'broker.key')))
                   .export({type: 'spki', format: 'der'});
  const spkiHash = crypto.createHash('sha256').update(spki).digest('base64');

  const retained = (topic) => {
    try {
      return run('mosquitto_sub', [...as('hq'), '-t', topic, '-C', '1', '-W', '1', '-N'], {stdio: ['ignore', 'pipe', 'ignore']});
    } catch {
      return '';
    }
  };

  return {
    dir,
    passwords,
    consoleUrl: `https://${host}:${webPort}/`,
    // MQTT over wss as the page speaks it, through nginx.
    mqttUrl: `wss://${host}:${webPort}/mqtt`,
    consolePort,
    webPort,
    shopPort,
    spkiHash,
    chromiumArguments: () => [
      '--no-sandbox',
      `--ignore-certificate-errors-spki-list=${spkiHash}`,
    ],
    publishRates(shop, table) {
      const file = path.join(dir, 'published');
      fs.writeFileSync(file, table);
      run('mosquitto_pub', [...as('hq'), '-r', '-q', '1', '-t', `tablica/v1/${shop}/rates`, '-f', file]);
    },
    // A retained message of this run's own, published as hq would over TLS.
    publishAs(name, topic, payload) {
      run('mosquitto_pub', [...as(name), '-r', '-q', '1', '-t', topic, '-m', payload]);
    },
    retainedRates: (shop) => retained(`tablica/v1/${shop}/rates`),
    // The ledger's own command on its database, as IT would run it beside
    // serve: its standard output.
    hqSays: (...args) => run(ledger, [...args, '--db', path.join(dir, 'ledger.db')]),
    status(shop) {
      const text = retained(`tablica/v1/${shop}/status`);
      return text ? JSON.parse(text) : null;
    },
    async awaitStatus(shop, wanted, ms) {
      const deadline = Date.now() + ms;
      for (;;) {
        const status = this.status(shop);
        if (status && wanted(status)) return status;
        if (Date.now() > deadline) {
          throw new Error(`${shop}: status ${JSON.stringify(status)}; its log: ` +
                          fs.readFileSync(path.join(dir, `${shop}.log`), 'utf8'));
        }
        await sleep(250);
      }
    },
    // The board as the emulated board draws itself in text.
    board: (shop) => run(viewer, [stateFile(shop)]),
    async awaitBoard(shop, expected, ms) {
      const deadline = Date.now() + ms;
      let shown;
      while ((shown = this.board(shop)) !== expected) {
        if (Date.now() > deadline) throw new Error(`${shop}'s board shows\n${shown}not\n${expected}`);
        await sleep(250);
      }
    },
    // tablica-hq serve, its record in the run's folder; resolves once it serves.
    async startLedger() {
      const log = path.join(dir, 'ledger.log');
      started('ledger', ledger, ['serve', '--db', path.join(dir, 'ledger.db'), '--broker',
                                 `mqtts://127.0.0.1:${hqPort}`, '--cafile', path.join(dir, 'ca.crt'),
                                 '--cert', path.join(dir, 'hq.crt'), '--key', path.join(dir, 'hq.key')]);
      for (let i = 0; !fs.readFileSync(log, 'utf8').includes(': serving'); ++i) {
        if (processes.get('ledger').exitCode !== null || i > 200) {
          throw new Error('tablica-hq serve did not serve: ' + fs.readFileSync(log, 'utf8'));
        }
        await sleep(50);
      }
    },
    async stopLedger() {
      const child = processes.get('ledger');
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
    // A table through the ledger, as headquarters' tools send one.
    ledgerPublish(to, table) {
      const file = path.join(dir, 'through-ledger');
      fs.writeFileSync(file, table);
      return run(ledger, ['publish', '--broker', `mqtts://127.0.0.1:${hqPort}`, '--cafile', path.join(dir, 'ca.crt'),
                          '--cert', path.join(dir, 'hq.crt'), '--key', path.join(dir, 'hq.key'),
                          ...to.flatMap((shop) => ['--shop', shop]), file]);
    },
    killAgent(shop) {
      processes.get(shop).kill('SIGKILL');
    },
    async stopBroker() {
      const running = processes.get('broker');
      const ended = new Promise((resolve) => running.on('exit', resolve));
      running.kill('SIGTERM');
      await ended;
    },
    async stop() {
      // The agents first, so that each says it goes; the broker last.
      for (const [, child] of [...processes].reverse()) {
        if (child.exitCode !== null || child.signalCode !== null) continue;
        const ended = new Promise((resolve) => child.on('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
      if (!process.env.TABLICA_KEEP) fs.rmSync(dir, {recursive: true, force: true});
    },
  };
}
