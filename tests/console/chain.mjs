// A chain on loopback for the console's tests and benchmark: mosquitto with
// the shipped examples/broker files (their folders, ports and http_dir made
// this run's own), certificates by make-certs.sh, the console's users by
// make-user.sh, and tablica-agent runs on emulated USB boards.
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

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Replaces the one line that is exactly FROM; throws when it is not there once.
function replaceLine(text, from, to) {
  const lines = text.split('\n');
  const at = lines.flatMap((line, i) => (line === from ? [i] : []));
  if (at.length !== 1) throw new Error(`the shipped mosquitto.conf has ${at.length} lines "${from}"`);
  lines[at[0]] = to;
  return lines.join('\n');
}

// extraAcl: lines added to the shipped console-acl, for a benchmark's publisher;
// certificates: shop ids given a certificate but no agent, to publish as them.
export async function startChain({source, agent, emulatorDir, viewer, mosquitto, web, shops = [], rows = 10,
                                  users = ['hq', 'viewer'], extraAcl = '', certificates = []}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tablica-console-'));
  const broker = path.join(source, 'examples', 'broker');
  const run = (program, args, options = {}) => execFileSync(program, args, {encoding: 'utf8', ...options});
  const certs = path.join(broker, 'make-certs.sh');
  run('bash', [certs, dir, 'ca']);
  run('bash', [certs, dir, 'broker', 'localhost', '127.0.0.1']);
  for (const name of ['hq', ...shops, ...certificates]) run('bash', [certs, dir, 'client', name]);
  const passwords = {};
  for (const user of users) {
    passwords[user] = run('bash', [path.join(broker, 'make-user.sh'), path.join(dir, 'passwords'), user]).trim();
  }

  const [shopPort, consolePort, hqPort] = [await freePort(), await freePort(), await freePort()];
  let config = fs.readFileSync(path.join(broker, 'mosquitto.conf'), 'utf8');
  config = config.replaceAll('/etc/mosquitto/tablica', dir);
  config = replaceLine(config, 'persistence_location /var/lib/mosquitto/tablica/',
                       `persistence_location ${dir}/data/`);
  config = replaceLine(config, 'listener 8883', `listener ${shopPort} 127.0.0.1`);
  config = replaceLine(config, 'listener 8884', `listener ${consolePort} 127.0.0.1`);
  config = replaceLine(config, 'listener 8885', `listener ${hqPort} 127.0.0.1`);
  config = replaceLine(config, 'http_dir /usr/share/tablica/web', `http_dir ${web}`);
  // Run as root, mosquitto would open its files as the mosquitto user, who
  // cannot reach the console's files in a clone in root's home (mode 700):
  // it stays who runs it.
  fs.writeFileSync(path.join(dir, 'mosquitto.conf'), config + '\nuser root\n');
  fs.copyFileSync(path.join(broker, 'acl'), path.join(dir, 'acl'));
  fs.writeFileSync(path.join(dir, 'console-acl'),
                   fs.readFileSync(path.join(broker, 'console-acl'), 'utf8') + extraAcl);
  fs.mkdirSync(path.join(dir, 'data'));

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
    consoleUrl: `https://127.0.0.1:${consolePort}/`,
    consolePort,
    shopPort,
    spkiHash,
    chromiumArguments: () => [
      '--no-sandbox',
      `--ignore-certificate-errors-spki-list=${spkiHash}`,
      // Debian 12's mosquitto answers HTTP/2 wrongly on a TLS websockets
      // listener (tablica-console(7), BUGS).
      '--disable-http2',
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
    killAgent(shop) {
      processes.get(shop).kill('SIGKILL');
    },
    async stopBroker() {
      const broker = processes.get('broker');
      const ended = new Promise((resolve) => broker.on('exit', resolve));
      broker.kill('SIGTERM');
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
