// The chain's console: every shop's status from the broker, a shop's board,
// and new rates for the shops headquarters chooses. The broker checks the
// password and its acl decides what the user may do; the WebAssembly module
// reads tables and draws boards exactly as tablica-fill does.
'use strict';

import mqtt from './mqtt.esm.js';
import {tablicaStatus} from './status.js';
import {tablicaTexts} from './texts.js';
import {tablicaSort} from './sort.js';
import {tablicaExport} from './export.js';
import {tablicaSummary} from './summary.js';
import {tablicaLedger} from './ledger_summary.js';
import {tablicaRequests} from './ledger.js';
import {tablicaSchedule} from './schedule.js';
import {tablicaHistory} from './history.js';

(function () {
  // How long a send waits for shops that neither confirm nor refuse.
  const SendBoundMs = 30000;

  const Prefix = 'tablica/v1/';
  // A shop id as tablica-agent takes it (--shop); any other topic level under
  // the prefix is no shop, whoever published it.
  const ShopId = /^[a-z0-9_-]{1,64}$/;
  // What needs attention first: the order of the overview.
  const Unreadable = 0, Unreachable = 1, Rejected = 2, Behind = 3, BehindHq = 4, Offline = 5, NoTable = 6,
        Fine = 7;
  // texts.js, every word the page shows.
  const T = tablicaTexts;
  const UnreadableText = T.Unreadable;

  const $ = (id) => document.getElementById(id);
  const decoder = new TextDecoder();
  // status.js, the agent's status read strictly; without it no status is read.
  const readStatus = typeof tablicaStatus === 'object' ? tablicaStatus.read : () => ({unreadable: true});
  const {naturalCompare, comparator, nextSort} = tablicaSort;
  const {outcomeOf, summarize, problemsByShop} = tablicaSummary;

  let client = null;
  // Requests to headquarters' ledger over the client, as the logged-in user.
  let requests = null;
  let loggedIn = false;
  let mayWrite = false;
  let tablica = null;  // the module, once it has loaded
  let boardRows = 0;   // the board's rate rows, as the module has them

  // id -> {id, online, status, rank, row: the overview's <tr> and its cells}
  const shops = new Map();
  const counts = new Array(Fine + 1).fill(0);
  // The overview's sort: a column and its direction, or the attention order.
  let sort = {column: null, direction: null};
  let before = comparator(null, null);
  const dirty = new Set();
  // The shops in the overview's order; moved holds those to put in place.
  let order = [];
  const moved = new Set();
  let frameAsked = false;
  let openShop = null;
  const chosen = new Set();

  // The latest send: its digest, whether it is over, and per shop its outcome
  // (summary.js) and li.
  let sending = null;

  // ---- drawing, batched per animation frame ----

  // The broker hands the retained summary parts on one after another,
  // before any shop's own message: each frame drawn meanwhile would lay the
  // whole table out again for a few more lines, so the lines wait for the
  // summary's end (the first shop's own message, a pause, or at most
  // SummaryBurstMs after the subscription) and are drawn at once.
  const SummaryBurstMs = 1000;
  const SummaryPauseMs = 40;
  let summaryBurstEndsAt = 0;
  let summaryHeardAt = 0;
  let summaryTimer = 0;

  function askFrame() {
    if (!frameAsked) {
      frameAsked = true;
      frameAfterSummary();
    }
  }

  function frameAfterSummary() {
    const now = performance.now();
    if (now < summaryBurstEndsAt && now - summaryHeardAt < SummaryPauseMs) {
      summaryTimer = setTimeout(frameAfterSummary, SummaryPauseMs);
    } else {
      endSummaryBurst();
    }
  }

  function endSummaryBurst() {
    summaryBurstEndsAt = 0;
    if (summaryTimer) {
      clearTimeout(summaryTimer);
      summaryTimer = 0;
    }
    if (frameAsked) requestAnimationFrame(drawFrame);
  }

  // Each shop is drawn on its own: whatever one status does to its line, the
  // other lines, the counts and the next frames are still drawn.
  function drawFrame() {
    frameAsked = false;
    const lines = [...dirty];
    dirty.clear();
    for (const shop of lines) {
      try {
        drawRow(shop);
      } catch (error) {
        drawUnreadable(shop.row);
      }
      // Sorted by a column, any change of a line may move it.
      if (sort.column) moved.add(shop);
    }
    if (moved.size > 0) placeRows();
    if (openShop && lines.includes(openShop)) {
      try {
        drawBoard();
      } catch (error) {
        $('shop-summary').textContent = UnreadableText + '.';
        $('board').textContent = '';
      }
    }
    if (sending) {
      let followed = false;
      for (const shop of lines) {
        try {
          followed = followSend(shop) || followed;
        } catch (error) {
          // that shop's part of the send stays as it was
        }
      }
      if (followed) drawSend();
    }
    $('no-shops').hidden = shops.size > 0;
    $('counts').textContent = T.countsText(shops.size, shops.size - counts[Fine]);
    if (checkAsked) check();
  }

  // Only the shops that came or changed rank move: with many of them (the
  // first load) the order is made afresh, else each is put in its place.
  function placeRows() {
    const body = $('shop-rows');
    if (moved.size > 64 || moved.size === shops.size) {
      order = [...shops.values()].sort(before);
      const fragment = document.createDocumentFragment();
      for (const shop of order) fragment.appendChild(shop.row.tr);
      body.appendChild(fragment);
    } else {
      for (const shop of moved) {
        const at = order.indexOf(shop);
        if (at >= 0) order.splice(at, 1);
        let low = 0, high = order.length;
        while (low < high) {
          const middle = (low + high) >> 1;
          if (before(order[middle], shop) < 0) low = middle + 1;
          else high = middle;
        }
        order.splice(low, 0, shop);
        body.insertBefore(shop.row.tr, low + 1 < order.length ? order[low + 1].row.tr : null);
      }
    }
    moved.clear();
  }

  function sortBy(column) {
    sort = nextSort(sort, column);
    before = comparator(sort.column, sort.direction);
    for (const th of document.querySelectorAll('#shops th[data-column]')) {
      th.setAttribute('aria-sort', th.dataset.column === sort.column ? sort.direction : 'none');
    }
    for (const shop of shops.values()) moved.add(shop);
    askFrame();
  }

  function rankOf(shop) {
    const status = shop.status;
    if (status && status.unreadable) return Unreadable;
    if (status && status.state === 'unreachable') return Unreachable;
    if (status && status.state === 'rejected') return Rejected;
    if (status && status.target && status.shown !== status.target) return Behind;
    if (tablicaLedger.behind(hqLatest(shop), status)) return BehindHq;
    if (shop.online === false) return Offline;
    // A shop that never got a table shows nothing of headquarters' rates.
    if (!status || (status.state === 'waiting' && status.target === null)) return NoTable;
    return Fine;
  }

  function cell(tr, className) {
    const td = document.createElement('td');
    if (className) td.className = className;
    tr.appendChild(td);
    return td;
  }

  function newRow(id) {
    const tr = document.createElement('tr');
    tr.dataset.shop = id;
    const pick = cell(tr, 'hq-only');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'choose';
    box.setAttribute('aria-label', T.chooseLabel(id));
    box.checked = chosen.has(id);
    pick.appendChild(box);
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'open';
    open.textContent = id;
    cell(tr, 'id').appendChild(open);
    return {
      tr, pick, box,
      online: cell(tr, 'online'),
      state: cell(tr, 'state'),
      age: cell(tr, 'age'),
      codes: cell(tr, 'codes'),
      problems: cell(tr, 'problems'),
    };
  }

  function drawRow(shop) {
    const row = shop.row;
    const status = shop.status;
    row.tr.className = 'rank-' + shop.rank + (shop === openShop ? ' open-shop' : '');
    row.online.textContent = T.onlineText(shop.online);
    if (status && status.unreadable) {
      drawUnreadable(row);
      shop.state = UnreadableText;
      shop.at = NaN;
      shop.problems = '';
      row.tr.hidden = !passesFilter(shop);
      return;
    }
    const latest = hqLatest(shop);
    row.state.textContent = status ? T.stateText(status, latest && latest.digest) : '-';
    row.age.dataset.at = status ? status.at : '';
    drawAge(row.age, Date.now());
    const codes = T.codesText(status);
    row.codes.textContent = codes.text;
    row.codes.title = codes.title;
    drawTexts(row.problems, status ? T.problemsText(status) : {text: '', tech: ''});
    // What the sort and the export read of the line.
    shop.state = row.state.textContent;
    shop.at = status ? Date.parse(status.at) : NaN;
    shop.problems = row.problems.textContent;
    row.tr.hidden = !passesFilter(shop);
  }

  // A line told only that its status cannot be read: nothing of it drawn.
  function drawUnreadable(row) {
    row.state.textContent = UnreadableText;
    row.age.dataset.at = '';
    row.age.textContent = '-';
    row.age.title = '';
    row.codes.textContent = '';
    row.codes.title = '';
    row.problems.textContent = '';
  }

  // An element's text for the office, and below it, smaller, the line for IT.
  function drawTexts(element, {text, tech}) {
    element.textContent = text;
    if (tech) {
      const small = document.createElement('small');
      small.className = 'tech';
      small.textContent = tech;
      element.append(small);
    }
  }

  function drawAge(td, now) {
    const at = Date.parse(td.dataset.at);
    if (Number.isNaN(at)) {
      td.textContent = '-';
      return;
    }
    td.title = td.dataset.at;
    const seconds = Math.max(0, Math.round((now - at) / 1000));
    td.textContent = T.ageText(seconds);
  }

  // The ages move on by themselves: a cheap pass over the cells, seldom.
  setInterval(() => {
    if (document.hidden) return;
    const now = Date.now();
    for (const shop of shops.values()) drawAge(shop.row.age, now);
  }, 10000);

  // ---- the filter ----

  let filterText = '';
  let onlyAttention = false;

  // By the line's words as drawn, its state's too, with or without the
  // Polish letters.
  function passesFilter(shop) {
    if (onlyAttention && shop.rank === Fine) return false;
    const row = shop.row;
    return T.matches(filterText, [shop.id, row.online.textContent, row.state.textContent,
                                  row.codes.textContent, row.problems.textContent]);
  }

  function applyFilter() {
    filterText = $('filter').value;
    onlyAttention = $('only-attention').checked;
    for (const shop of shops.values()) shop.row.tr.hidden = !passesFilter(shop);
  }

  // ---- the export ----

  function exportShown() {
    const lines = order.filter((shop) => !shop.row.tr.hidden).map((shop) => [
      shop.id, shop.row.online.textContent, shop.row.state.textContent,
      shop.status && !shop.status.unreadable ? shop.status.at : '', shop.row.codes.textContent,
      shop.row.problems.textContent]);
    const text = tablicaExport.csv(T.exportHeader(), lines);
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], {type: 'text/csv;charset=utf-8'}));
    link.download = T.exportFile;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // ---- messages ----

  function shopOf(id) {
    let shop = shops.get(id);
    if (!shop) {
      // heard: whether the shop's own topics have said their part, which
      // then wins over the ledger's copy of it.
      shop = {id, online: null, status: null, rank: Fine, row: newRow(id), state: '', at: NaN, problems: '',
              latest: null, heardOnline: false, heardStatus: false};
      shops.set(id, shop);
      const option = document.createElement('option');
      option.value = id;
      $('shop-ids').appendChild(option);
      counts[Fine] += 1;
      moved.add(shop);
    }
    return shop;
  }

  function changed(shop) {
    const rank = rankOf(shop);
    if (rank !== shop.rank) {
      counts[shop.rank] -= 1;
      counts[rank] += 1;
      shop.rank = rank;
      moved.add(shop);
    }
    dirty.add(shop);
    askFrame();
  }

  function onMessage(topic, payload) {
    if (requests && topic === requests.repliesTopic) {
      requests.onReply(decoder.decode(payload));
      return;
    }
    if (topic.startsWith(SummaryPartsRoot)) {
      summaryHeardAt = performance.now();
      return onSummary(payload);
    }
    if (topic === LedgerTopic) return onPresence(payload);
    const parts = topic.split('/');
    if (parts.length !== 4 || parts[0] + '/' + parts[1] + '/' !== Prefix) return;
    const id = parts[2];
    if (!ShopId.test(id)) return;
    const kind = parts[3];
    if (kind !== 'online' && kind !== 'status') return;
    // A shop's own message comes after the whole summary.
    if (summaryBurstEndsAt) endSummaryBurst();
    const text = decoder.decode(payload);
    if (text === '' && !shops.has(id)) return;
    const shop = shopOf(id);
    if (kind === 'online') {
      shop.online = text === '1' ? true : text === '0' ? false : null;
      shop.heardOnline = true;
    } else {
      shop.status = readStatus(payload, id);
      shop.heardStatus = true;
    }
    changed(shop);
  }

  // ---- headquarters' record (tablica-hq serve) ----

  // The ledger's summary, in parts of a few shops each: mosquitto 2.0's
  // websockets listener hands a message past 4 KiB on at 4 KiB a ~100 ms
  // turn of its loop, and many small ones at once.
  const SummaryPartsRoot = Prefix + 'hq/summary/';
  const LedgerTopic = Prefix + 'hq/ledger';
  // How long the overview waits for the ledger's summary, or its presence,
  // before it says that headquarters' record is not running; the statuses
  // come meanwhile.
  const SummaryWaitMs = 3000;
  // 'waiting' for the summary, 'live', or 'down' (no summary, or the ledger
  // said it stopped): then the overview is the shops' statuses alone.
  let ledger = 'waiting';
  let ledgerPresence = null;
  let ledgerTimer = 0;

  // The ledger's latest table for the shop, while the ledger runs.
  const hqLatest = (shop) => (ledger === 'live' ? shop.latest : null);

  function setLedger(state) {
    if (state === ledger) return;
    ledger = state;
    $('overview').dataset.ledger = state;
    clearTimeout(ledgerTimer);
    $('ledger-down').hidden = state !== 'down';
    // Each line's comparison with headquarters comes or goes.
    for (const shop of shops.values()) changed(shop);
  }

  function onPresence(payload) {
    ledgerPresence = tablicaLedger.readPresence(payload);
    if (ledgerPresence === 'down') setLedger('down');
  }

  // The whole overview from one message: every shop the ledger knows, its
  // latest table and, until the shop's own topics say theirs, its status
  // and presence as the ledger last heard them.
  function onSummary(payload) {
    if (ledgerPresence === 'down') return;
    const summary = tablicaLedger.readSummary(payload);
    if (!summary) return;
    setLedger('live');
    for (const [id, entry] of summary.shops) {
      const known = shops.has(id);
      const shop = shopOf(id);
      let moves = !known || (shop.latest ? shop.latest.digest : null) !== (entry.latest ? entry.latest.digest : null);
      shop.latest = entry.latest;
      if (!shop.heardStatus && entry.status) {
        shop.status = entry.status;
        moves = true;
      }
      if (!shop.heardOnline && entry.online !== shop.online) {
        shop.online = entry.online;
        moves = true;
      }
      if (moves) changed(shop);
    }
  }

  function watchLedger(connection) {
    ledger = 'waiting';
    $('overview').dataset.ledger = ledger;
    ledgerPresence = null;
    $('ledger-down').hidden = true;
    clearTimeout(ledgerTimer);
    // A ledger that says it runs has its summary on the way, however long a
    // large one takes.
    ledgerTimer = setTimeout(() => {
      if (connection === client && ledger === 'waiting' && ledgerPresence !== 'live') setLedger('down');
    }, SummaryWaitMs);
  }

  // ---- logging in and out ----

  function showLogin(message, tech) {
    loggedIn = false;
    $('login').hidden = false;
    $('work').hidden = true;
    $('who').hidden = true;
    $('login-message').textContent = message || '';
    $('login-tech').textContent = tech || '';
    $('password').value = '';
    $('user').focus();
  }

  function login(event) {
    event.preventDefault();
    const user = $('user').value.trim();
    const password = $('password').value;
    // The field never keeps it, whatever comes of the attempt.
    $('password').value = '';
    if (!user || !password) return;
    $('login-button').disabled = true;
    $('login-message').textContent = T.login.connecting;
    $('login-tech').textContent = '';
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    let refused = '';
    let refusedTech = '';
    // The broker's console listener, behind the web server at /mqtt.
    const attempt = mqtt.connect(scheme + location.host + '/mqtt', {
      username: user,
      password,
      protocolVersion: 5,
      clean: true,
      // No reconnects: they would need the password kept. A lost
      // connection asks the user to log in again.
      reconnectPeriod: 0,
      connectTimeout: 10000,
      // The broker lets in only ids that begin tablica-, which no shop's
      // session has; a random one a tab, so that tabs never end each other.
      clientId: 'tablica-konsola-' + Math.random().toString(16).slice(2, 10),
    });
    client = attempt;
    const asker = tablicaRequests.client({
      user,
      publish: (topic, text, done) => attempt.publish(topic, text, {qos: 1, retain: false}, done),
    });
    attempt.on('connect', () => {
      requests = asker;
      delete attempt.options.password;
      loggedIn = true;
      $('login-button').disabled = false;
      $('login-message').textContent = '';
      $('login-tech').textContent = '';
      $('login').hidden = true;
      $('work').hidden = false;
      $('who').hidden = false;
      $('who-name').textContent = T.login.who(user);
      startWatching(attempt);
    });
    attempt.on('error', (error) => {
      const badLogin = error && (error.code === 134 || error.code === 135 || error.code === 4 ||
                                 error.code === 5);
      refused = badLogin ? T.login.refused : T.login.failed;
      refusedTech = badLogin ? '' : 'MQTT: ' + (error && error.message ? error.message : error);
    });
    attempt.on('close', () => {
      delete attempt.options.password;
      attempt.end(true);
      asker.close();
      if (client !== attempt) return;
      $('login-button').disabled = false;
      const wasIn = loggedIn;
      client = null;
      forgetShops();
      if (wasIn) {
        showLogin(T.login.lost);
      } else {
        showLogin(refused || T.login.failed, refusedTech);
      }
    });
    attempt.on('message', onMessage);
  }

  function logout() {
    const leaving = client;
    client = null;
    if (requests) requests.close();
    requests = null;
    forgetShops();
    showLogin(T.login.loggedOut);
    if (leaving) leaving.end(true);
  }

  function forgetShops() {
    shops.clear();
    counts.fill(0);
    dirty.clear();
    moved.clear();
    order = [];
    $('shop-rows').textContent = '';
    $('shop-ids').textContent = '';
    forgetRecord();
    clearTimeout(ledgerTimer);
    closeShop();
    setMayWrite(false);
  }

  function startWatching(connection) {
    // The broker hands on the retained messages in this order, each after
    // the one before: the ledger's presence, its summary, then the shops'
    // statuses and presences.
    watchLedger(connection);
    summaryBurstEndsAt = performance.now() + SummaryBurstMs;
    connection.subscribe([LedgerTopic, requests.repliesTopic, SummaryPartsRoot + '+', Prefix + '+/status',
                          Prefix + '+/online'], {qos: 1});
    // The acl alone knows whether this user sets rates, which it does only
    // through the ledger: the first list of held tables asks it, as MQTT 5
    // answers a publish on a topic not granted with reason 135.
    refreshPending((granted) => {
      if (connection === client) setMayWrite(granted);
    });
  }

  function setMayWrite(may) {
    mayWrite = may;
    // One class on the body shows or hides every part that sets rates.
    document.body.classList.toggle('may-write', may);
    if (may) askCheck();
  }

  // ---- a shop's board ----

  function showShop(id) {
    const shop = shops.get(id);
    if (!shop) return;
    const shut = openShop;
    openShop = shop;
    if (shut) dirty.add(shut);
    dirty.add(shop);
    $('shop').hidden = false;
    $('shop-id').textContent = id;
    $('history-shop').value = id;
    $('load-state').textContent = '';
    drawBoard();
    askFrame();
    $('shop-title').tabIndex = -1;
    $('shop-title').focus();
  }

  function drawBoard() {
    const status = openShop.status && !openShop.status.unreadable ? openShop.status : null;
    // The shop's own rows; with no status, every row of a board unknown.
    const count = status && status.rows.length > 0 ? status.rows.length : boardRows;
    const rows = status && status.rows.length > 0
        ? status.rows : Array.from({length: count}, (_, i) => ({row: i + 1, buying: null, selling: null}));
    const latest = hqLatest(openShop);
    $('shop-summary').textContent = T.summaryText(openShop.status, openShop.online, latest && latest.digest);
    $('shop-tech').textContent = T.techText(openShop.status, openShop.online, latest);
    // An agent with a layout names its rows: the code beside each, as the
    // preview writes them, and the picture's title names the currencies.
    const codes = new Map((status && status.codes ? status.codes : []).map(({row, code}) => [row, code]));
    const named = codes.size === 0 ? rows : rows.map((row) => (codes.has(row.row) ? {...row, code: codes.get(row.row)} : row));
    $('board').innerHTML = tablica ? tablica.boardSvg(named, count) : '';
    $('board').title = T.codesText(status).title;
  }

  function closeShop() {
    const shop = openShop;
    openShop = null;
    $('shop').hidden = true;
    $('board').textContent = '';
    if (shop && shops.get(shop.id) === shop) {
      dirty.add(shop);
      askFrame();
      shop.row.tr.querySelector('button.open').focus();
    }
  }

  // ---- new rates ----

  let checkAsked = false;
  // What the module says of the table, as the console shows it.
  const NothingChecked = {good: false, problems: [], more: '', rows: [], preview: '',
                          layout: {problems: [], more: '', rows: []}};
  let checked = NothingChecked;

  function askCheck() {
    checkAsked = true;
    askFrame();
  }

  function buildGrid() {
    const body = $('grid-rows');
    for (let row = 1; row <= boardRows; ++row) {
      const tr = document.createElement('tr');
      const th = document.createElement('th');
      th.scope = 'row';
      th.textContent = String(row);
      tr.appendChild(th);
      for (const side of ['buying', 'selling']) {
        const td = document.createElement('td');
        const input = document.createElement('input');
        input.dataset.row = String(row);
        input.dataset.side = side;
        input.setAttribute('aria-label', T.gridLabel(T.Page[side], row));
        input.spellcheck = false;
        td.appendChild(input);
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
  }

  function gridInputs(row) {
    return $('grid-rows').rows[row - 1].querySelectorAll('input');
  }

  // codes: [{row, code}], the layout as the module read it.
  function labelGrid(codes) {
    const byRow = new Map(codes.map((entry) => [entry.row, entry.code]));
    const rows = $('grid-rows').rows;
    for (let row = 1; row <= boardRows; ++row) {
      const code = byRow.get(row);
      rows[row - 1].cells[0].textContent = code ? `${row} ${code}` : String(row);
    }
  }

  // The grid as a rates file: its filled rows, row numbers first.
  function gridText() {
    const lines = [];
    for (let row = 1; row <= boardRows; ++row) {
      const [buying, selling] = gridInputs(row);
      if (buying.value.trim() || selling.value.trim()) {
        lines.push(`${row};${buying.value.trim()};${selling.value.trim()}`);
      }
    }
    return lines.join('\n') + (lines.length ? '\n' : '');
  }

  function fillGrid(rows) {
    const byRow = new Map(rows.map((row) => [row.row, row]));
    for (let row = 1; row <= boardRows; ++row) {
      const [buying, selling] = gridInputs(row);
      const rates = byRow.get(row);
      buying.value = rates ? rates.buying : '';
      selling.value = rates ? rates.selling : '';
    }
  }

  // The fewest rows among the chosen shops: a table for more is refused by
  // the agent of the shortest board.
  function maxRows() {
    let rows = boardRows;
    for (const id of chosen) {
      const shop = shops.get(id);
      const known = shop && shop.status && !shop.status.unreadable ? shop.status.rows.length : 0;
      if (known > 0) rows = Math.min(rows, known);
    }
    return rows;
  }

  let fromText = true;  // whether the last change came from the text, not the grid

  // The chosen shops by their boards' row counts, those shorter than the board.
  function chosenByRows() {
    const byRows = new Map();
    for (const id of [...chosen].sort(naturalCompare)) {
      const shop = shops.get(id);
      const rows = shop && shop.status && !shop.status.unreadable ? shop.status.rows.length : 0;
      if (rows > 0 && rows < boardRows) byRows.set(rows, [...(byRows.get(rows) || []), id]);
    }
    return byRows;
  }

  // The table's rows with the layout's codes beside them.
  function previewOf() {
    if (!checked.good || checked.layout.rows.length === 0) return checked.preview;
    const rows = new Map(checked.rows.map((row) => [row.row, {...row}]));
    for (const {row, code} of checked.layout.rows) rows.set(row, {...(rows.get(row) || {row}), code});
    return tablica.boardSvg([...rows.values()], boardRows);
  }

  function check() {
    checkAsked = false;
    if (!tablica || !mayWrite) return;
    const text = $('rates-text').value;
    const layout = $('layout-text').value;
    try {
      checked = tablica.checkTable(text, layout, maxRows());
      // A row above some chosen boards: each problem names its shops.
      const byRows = chosenByRows();
      if (byRows.size > 0) {
        const checks = [boardRows, ...[...byRows.keys()].sort((a, b) => a - b)].map(
            (rows) => ({rows, problems: tablica.checkTable(text, layout, rows).problems}));
        checked.problems = problemsByShop(checks, byRows);
      }
    } catch (error) {
      checked = {...NothingChecked, problems: [{line: 0, place: '', text: T.checkFailed, tech: String(error)}]};
    }
    labelGrid(checked.layout.rows);
    if (text.trim() === '') checked = NothingChecked;
    if (fromText) fillGrid(checked.rows);
    drawProblems(text);
    $('preview').innerHTML = previewOf();
    drawChosen();
  }

  function drawProblems(text) {
    const lines = text.split('\n');
    const list = $('problems');
    list.textContent = '';
    // The layout's own problems first, by its lines.
    const layout = checked.layout;
    for (const problem of layout.problems) {
      const li = document.createElement('li');
      li.className = 'layout';
      li.textContent = problem.text;
      list.appendChild(li);
    }
    if (layout.more) {
      const li = document.createElement('li');
      li.textContent = layout.more;
      list.appendChild(li);
    }
    for (const problem of checked.problems) {
      const li = document.createElement('li');
      li.dataset.line = String(problem.line);
      if (problem.line > 0) {
        const go = document.createElement('button');
        go.type = 'button';
        go.className = 'line';
        go.textContent = problem.place;
        go.title = T.selectLine;
        li.appendChild(go);
        const quoted = document.createElement('code');
        quoted.textContent = (lines[problem.line - 1] || '').slice(0, 60);
        li.append(' ', quoted, ': ');
      }
      li.append(problem.text);
      if (problem.shops && problem.shops.length > 0) li.append(T.sendFollow.shopsOf(problem.shops));
      if (problem.tech) drawTexts(li, {text: li.textContent, tech: problem.tech});
      list.appendChild(li);
    }
    if (checked.more) {
      const li = document.createElement('li');
      li.textContent = checked.more;
      list.appendChild(li);
    }
  }

  function selectLine(line) {
    const area = $('rates-text');
    const lines = area.value.split('\n');
    let from = 0;
    for (let i = 0; i < line - 1 && i < lines.length; ++i) from += lines[i].length + 1;
    area.focus();
    area.setSelectionRange(from, from + (lines[line - 1] || '').length);
  }

  function tableOk() {
    return checked.good;
  }

  function drawChosen() {
    const ids = [...chosen].sort(naturalCompare);
    $('chosen').textContent = T.chosenText(ids);
    $('send').disabled = !(client && mayWrite && tableOk() && (ids.length > 0 || $('send-all').checked)) ||
        Boolean(sending && !sending.over && !sending.digest);
  }

  function choose(id, on) {
    if (on) chosen.add(id);
    else chosen.delete(id);
    const shop = shops.get(id);
    if (shop) shop.row.box.checked = on;
    askCheck();
  }

  // With a layout the shops get row numbers, so that no agent needs the layout.
  function payloadText() {
    const text = $('rates-text').value;
    if (!$('layout-text').value.trim()) return text;
    return checked.rows.map((row) => `${row.row};${row.buying};${row.selling}\n`).join('');
  }

  // The time from which the rates apply, or null for now; undefined when
  // the field cannot be read (its problem shown under it).
  function dueAt() {
    const due = tablicaSchedule.msOfLocal($('due-at').value);
    $('due-state').textContent = due.problem ? T.ledger.dueProblem(due.problem)
                                 : due.ms !== undefined && due.ms <= Date.now() ? T.ledger.duePast : '';
    if (due.problem) return undefined;
    return due.ms !== undefined && due.ms > Date.now() ? due.ms : null;
  }

  // The send goes to the ledger, which checks, records, stamps and
  // publishes it; force: the reason given for a "send anyway".
  async function send(force) {
    // A change not yet checked is checked before anything goes out.
    if (checkAsked) check();
    if ($('send').disabled) return;
    const at = dueAt();
    if (at === undefined) return;
    $('send').disabled = true;
    const all = $('send-all').checked;
    const ids = [...chosen].sort(naturalCompare);
    const request = all ? {all: true} : {shops: ids};
    if (at !== null) request.at = at;
    if (force) request.force = force;
    clearSend();
    const mine = {digest: null, over: false, start: Date.now(), timer: 0, shops: new Map()};
    sending = mine;
    $('send-state').textContent = T.ledger.asking;
    const reply = await requests.ask(request, payloadText());
    if (sending !== mine) return;
    mine.over = !reply.ok || Boolean(reply.held_until);
    if (mine.over) drawChosen();
    if (!reply.ok) {
      if (reply.denied || reply.timeout || reply.closed) {
        drawTexts($('send-state'), T.unansweredText(reply));
      } else {
        drawRefusals(tablicaRequests.refusalsOf(reply));
      }
      return;
    }
    refreshPending();
    if (reply.held_until) {
      $('send-state').textContent = T.ledger.held(reply.held_until, reply.shops);
      return;
    }
    followReply(mine, reply);
  }

  // From the ledger's reply on, the shops it sent to are followed to their
  // boards by the digest of the table as stamped and published.
  function followReply(mine, reply) {
    mine.digest = reply.digest;
    mine.start = Date.now();
    const list = $('send-shops');
    list.textContent = '';
    for (const id of [...reply.shops].sort(naturalCompare)) {
      const li = document.createElement('li');
      li.dataset.shop = id;
      list.appendChild(li);
      mine.shops.set(id, {outcome: 'waiting', text: '', tech: '', li});
    }
    // At the bound the send ends, whatever the shops still waiting do.
    mine.timer = setTimeout(() => {
      if (sending === mine) drawSend();
    }, SendBoundMs);
    for (const id of mine.shops.keys()) followSend(shops.get(id) || {id, online: null, status: null});
    drawSend();
    drawChosen();
  }

  function drawRefusals(refusals) {
    $('send-state').textContent = T.ledger.refusalsTitle(refusals.length);
    const list = $('refusals');
    list.textContent = '';
    for (const refusal of refusals) {
      const li = document.createElement('li');
      li.dataset.kind = refusal.kind;
      drawTexts(li, T.refusalText(refusal));
      list.appendChild(li);
    }
    const forceable = tablicaRequests.forceable(refusals);
    const hint = document.createElement('li');
    hint.className = 'hint';
    hint.textContent = forceable ? T.ledger.forceHint : T.ledger.notForceable;
    list.appendChild(hint);
    $('force').hidden = !forceable;
    $('force-reason').value = '';
  }

  function sendAnyway() {
    const reason = $('force-reason').value.trim();
    if (!reason) {
      $('force-reason').setCustomValidity(T.ledger.forceNeedsReason);
      $('force-reason').reportValidity();
      return;
    }
    $('force-reason').setCustomValidity('');
    send(reason);
  }

  // ---- held tables ----

  // granted(bool), when given, hears whether the broker took the request:
  // whether this user has a requests topic at all.
  async function refreshPending(granted) {
    const asking = requests;
    if (!asking) return;
    const reply = await asking.ask({kind: 'pending'}, undefined, granted && ((error) => granted(!error)));
    if (asking !== requests) return;
    const list = $('pending');
    list.textContent = '';
    if (!reply.ok) {
      drawTexts($('pending-state'), T.unansweredText(reply));
      return;
    }
    const held = Array.isArray(reply.pending) ? reply.pending : [];
    $('pending-state').textContent = held.length ? '' : T.ledger.noPending;
    for (const table of held) {
      const li = document.createElement('li');
      li.dataset.table = String(table.table);
      li.textContent = T.ledger.pendingLine(table);
      const cancel = document.createElement('button');
      cancel.type = 'button';
      cancel.className = 'cancel';
      cancel.textContent = T.ledger.cancel;
      cancel.setAttribute('aria-label', T.ledger.cancelLabel(table));
      li.appendChild(cancel);
      list.appendChild(li);
    }
  }

  async function cancelHeld(li) {
    li.querySelector('button.cancel').disabled = true;
    const reply = await requests.ask({kind: 'cancel', table: Number(li.dataset.table)});
    drawTexts($('pending-state'), reply.ok ? {text: T.ledger.cancelled(reply.cancelled), tech: ''}
                                           : T.unansweredText(reply));
    const said = $('pending-state').textContent;
    await refreshPending();
    // The cancel's outcome stays said over the list it changed.
    if (reply.ok || said) $('pending-state').textContent = said;
  }

  // ---- the ledger's record ----

  function forgetRecord() {
    for (const id of ['history-state', 'history-board', 'history-rows', 'sends-state', 'sends-rows', 'pending',
                      'pending-state', 'refusals', 'load-state']) {
      $(id).textContent = '';
    }
    $('force').hidden = true;
  }

  function historyShop() {
    const shop = $('history-shop').value.trim();
    if (!ShopId.test(shop)) {
      $('history-state').textContent = T.ledger.chooseShop;
      return null;
    }
    return shop;
  }

  async function showHistory() {
    const shop = historyShop();
    if (!shop) return;
    const since = tablicaSchedule.msOfLocal($('history-since').value);
    const request = {kind: 'history', shop};
    if (since.ms !== undefined) request.since = since.ms;
    $('history-board').textContent = '';
    const reply = await requests.ask(request);
    if (!reply.ok) {
      drawTexts($('history-state'), T.unansweredText(reply));
      return;
    }
    const lines = tablicaHistory.historyLines(reply);
    $('history-state').textContent = !lines.length ? T.ledger.noHistory : reply.more ? T.ledger.more : '';
    tablicaHistory.draw($('history-table'), T.ledger.historyHead, lines);
  }

  async function showHistoryAt() {
    const shop = historyShop();
    if (!shop) return;
    const at = tablicaSchedule.msOfLocal($('history-at').value);
    if (at.ms === undefined) {
      $('history-state').textContent = at.problem ? T.ledger.dueProblem(at.problem) : T.ledger.chooseTime;
      return;
    }
    const reply = await requests.ask({kind: 'history', shop, at: at.ms});
    if (!reply.ok) {
      drawTexts($('history-state'), T.unansweredText(reply));
      return;
    }
    const entry = (reply.entries || [])[0] || {state: 'unknown', rows: null};
    $('history-state').textContent = T.historyAtText(entry, at.ms);
    const rows = Array.isArray(entry.rows) ? entry.rows : null;
    // What the board showed, drawn as the overview draws a board; none when
    // the record does not know it.
    $('history-board').innerHTML = tablica && rows ? tablica.boardSvg(rows, rows.length || boardRows) : '';
    tablicaHistory.draw($('history-table'), T.ledger.historyHead, tablicaHistory.historyLines(reply));
  }

  async function showSends() {
    const reply = await requests.ask({kind: 'sends'});
    if (!reply.ok) {
      drawTexts($('sends-state'), T.unansweredText(reply));
      return;
    }
    const lines = tablicaHistory.sendLines(reply);
    $('sends-state').textContent = lines.length ? '' : T.ledger.noSends;
    tablicaHistory.draw($('sends-table'), T.ledger.sendsHead, lines);
  }

  // The shop's latest table from the ledger, into the editor as its text.
  async function loadTable() {
    const shop = openShop;
    if (!shop) return;
    $('load-state').textContent = '';
    const reply = await requests.ask({kind: 'table', shop: shop.id});
    if (!reply.ok) {
      drawTexts($('load-state'), T.unansweredText(reply));
      return;
    }
    if (reply.body === null || reply.body === undefined) {
      $('load-state').textContent = T.ledger.noTable(shop.id);
      return;
    }
    $('layout-text').value = '';
    $('layout-file').value = '';
    $('rates-text').value = reply.body;
    fromText = true;
    clearSend();
    askCheck();
    drawTexts($('load-state'), T.ledger.loaded(shop.id, reply.digest));
  }

  // Whether the shop's part of the send changed.
  function followSend(shop) {
    // Until the ledger's reply gives the stamped table's digest there is
    // nothing to follow.
    const entry = sending.digest ? sending.shops.get(shop.id) : null;
    if (!entry) return false;
    const was = entry.outcome + entry.text + entry.tech;
    entry.outcome = outcomeOf(shop, sending.digest, false);
    ({text: entry.text, tech: entry.tech} =
         entry.outcome === 'refused' ? T.problemsText(shop.status) : {text: '', tech: ''});
    return entry.outcome + entry.text + entry.tech !== was;
  }

  // The li's class for each outcome.
  const OutcomeClass = {confirmed: 'in-step', refused: 'failed', offline: 'offline', waiting: 'sent'};

  function drawSend() {
    const entries = [...sending.shops.values()];
    const summary = summarize(entries.map((entry) => entry.outcome), Date.now() - sending.start, SendBoundMs);
    sending.over = sending.over || summary.over;
    if (sending.over) clearTimeout(sending.timer);
    for (const [id, entry] of sending.shops) {
      entry.li.className = OutcomeClass[entry.outcome];
      const text = entry.outcome === 'offline' ? T.sendFollow.offline
                   : entry.outcome === 'waiting' && sending.over
                       ? T.sendFollow.stillWaiting
                       : T.sendEntryText({state: OutcomeClass[entry.outcome], text: entry.text});
      drawTexts(entry.li, {text: `${id}: ` + text, tech: entry.tech});
    }
    $('send-state').textContent = T.sendFollow.summary(sending.over, summary.counts, summary.total);
  }

  // A changed table makes the last send's results another table's.
  function clearSend() {
    if (!sending) return;
    clearTimeout(sending.timer);
    sending = null;
    $('send-shops').textContent = '';
    $('send-state').textContent = '';
    $('refusals').textContent = '';
    $('force').hidden = true;
  }

  // ---- wiring ----

  function start() {
    T.fillPage(document);
    $('login-form').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    $('filter').addEventListener('input', applyFilter);
    $('only-attention').addEventListener('change', applyFilter);
    $('shop-rows').addEventListener('click', (event) => {
      const open = event.target.closest('button.open');
      if (open) showShop(open.closest('tr').dataset.shop);
    });
    $('shop-rows').addEventListener('change', (event) => {
      if (event.target.classList.contains('choose')) {
        choose(event.target.closest('tr').dataset.shop, event.target.checked);
      }
    });
    $('shop-close').addEventListener('click', closeShop);
    $('shop').addEventListener('keydown', (event) => {
      if (event.key === 'Escape') closeShop();
    });
    $('choose-shown').addEventListener('click', () => {
      for (const shop of shops.values()) if (!shop.row.tr.hidden) choose(shop.id, true);
    });
    $('choose-none').addEventListener('click', () => {
      for (const id of [...chosen]) choose(id, false);
    });
    $('rates-text').addEventListener('input', () => {
      fromText = true;
      clearSend();
      askCheck();
    });
    $('grid-rows').addEventListener('input', () => {
      fromText = false;
      $('rates-text').value = gridText();
      clearSend();
      askCheck();
    });
    $('layout-text').addEventListener('input', () => {
      fromText = true;
      // The text typed over is no longer the file's.
      $('layout-file').value = '';
      clearSend();
      askCheck();
    });
    $('layout-file').addEventListener('change', async (event) => {
      const file = event.target.files[0];
      if (!file) return;
      $('layout-text').value = await file.text();
      fromText = true;
      clearSend();
      askCheck();
    });
    $('export').addEventListener('click', exportShown);
    for (const th of document.querySelectorAll('#shops th[data-column]')) {
      th.querySelector('button').addEventListener('click', () => sortBy(th.dataset.column));
    }
    $('problems').addEventListener('click', (event) => {
      const go = event.target.closest('button.line');
      if (go) selectLine(Number(go.closest('li').dataset.line));
    });
    $('send').addEventListener('click', () => send());
    $('send-all').addEventListener('change', () => drawChosen());
    $('due-at').addEventListener('input', () => dueAt());
    $('force-send').addEventListener('click', sendAnyway);
    $('force-reason').addEventListener('input', () => $('force-reason').setCustomValidity(''));
    $('pending').addEventListener('click', (event) => {
      const cancel = event.target.closest('button.cancel');
      if (cancel) cancelHeld(cancel.closest('li'));
    });
    $('history-show').addEventListener('click', showHistory);
    $('history-at-show').addEventListener('click', showHistoryAt);
    $('sends-show').addEventListener('click', showSends);
    $('load-table').addEventListener('click', loadTable);
    showLogin('');
    if (typeof TablicaModule !== 'function') {
      $('login-message').textContent = T.login.noModule;
      $('login-tech').textContent = T.login.noModuleTech;
      return;
    }
    TablicaModule().then((module) => {
      tablica = module;
      boardRows = module.boardFacts().lastRateRow;
      buildGrid();
      if (openShop) drawBoard();
      askCheck();
    });
  }

  start();
})();
