// A shop's status as tablica-agent(8) writes it, read strictly: anyone holding
// a shop's certificate writes that shop's status, so the console takes only
// what has the agent's own shape and draws nothing else from it. A pure
// function of the payload, so that Node can check it without a page.
'use strict';

export const tablicaStatus = (function () {
  // The agent's status is a few KiB at most; the rates topic's own bound.
  const MaxBytes = 64 * 1024;
  const States = ['shown', 'sending', 'rejected', 'unreachable', 'waiting'];
  const Digest = /^[0-9a-f]{64}$/;
  const ShopId = /^[a-z0-9_-]{1,64}$/;
  // UTC, as the agent's strftime writes it (fractions allowed).
  const At = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$/;
  const BoardRows = 32;
  // A rate is the board's five positions and its points; tablica-fill cuts
  // a quoted field at 20 characters, and a problem names at most 20 of them.
  const MaxRate = 32;
  const MaxProblems = 64;
  const MaxProblem = 1024;
  const MaxVersion = 64;
  // Headquarters' stamp serial of the table shown; an agent before stamps
  // writes none, which reads as null.
  const isSerial = (value) => value === null || (Number.isSafeInteger(value) && value >= 0);
  // The currency codes of the board's rows, written only by an agent given a
  // layout; the layout's own bound on a code.
  const Code = /^[A-Z0-9]{1,8}$/;

  // What the console takes from a status it could not read.
  const Unreadable = Object.freeze({unreadable: true});

  const isText = (value, max) => typeof value === 'string' && value.length <= max;
  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

  function readRows(rows) {
    if (!Array.isArray(rows) || rows.length > BoardRows) return null;
    const known = [];
    for (let i = 0; i < rows.length; ++i) {
      const row = rows[i];
      // A row the agent has lost track of: nobody knows what it shows.
      if (row === null) {
        known.push({row: i + 1, buying: null, selling: null});
        continue;
      }
      if (!isObject(row) || !own(row, 'row') || row.row !== i + 1) return null;
      const rates = [];
      for (const side of ['buying', 'selling']) {
        const rate = own(row, side) ? row[side] : undefined;
        if (rate !== null && !isText(rate, MaxRate)) return null;
        rates.push(rate);
      }
      known.push({row: i + 1, buying: rates[0], selling: rates[1]});
    }
    return known;
  }

  // codes: [{row, code}] in row order, each row once; a copy, or null.
  function readCodes(codes) {
    if (!Array.isArray(codes) || codes.length > BoardRows) return null;
    const known = [];
    for (const entry of codes) {
      if (!isObject(entry) || !own(entry, 'row') || !own(entry, 'code')) return null;
      const {row, code} = entry;
      if (!Number.isInteger(row) || row < 1 || row > BoardRows) return null;
      if (known.length > 0 && row <= known[known.length - 1].row) return null;
      if (typeof code !== 'string' || !Code.test(code)) return null;
      known.push({row, code});
    }
    return known;
  }

  function readProblems(problems) {
    if (!Array.isArray(problems) || problems.length > MaxProblems) return null;
    return problems.every((problem) => isText(problem, MaxProblem)) ? problems.slice() : null;
  }

  // payload: the message's bytes (a Uint8Array) or their text; id: the
  // shop of its topic. Gives null for an empty payload (the status cleared),
  // a fresh object of the agent's keys alone, or Unreadable.
  function read(payload, id) {
    if (payload.length > MaxBytes) return Unreadable;
    const text = typeof payload === 'string' ? payload : new TextDecoder().decode(payload);
    if (text === '') return null;
    let status;
    try {
      status = JSON.parse(text);
    } catch {
      return Unreadable;
    }
    return readObject(status, id);
  }

  // status: a status already parsed, as the ledger's summary carries one.
  function readObject(status, id) {
    if (!isObject(status)) return Unreadable;
    const keys = ['shop', 'state', 'target', 'shown', 'rows', 'problems', 'at', 'version'];
    if (!keys.every((key) => own(status, key))) return Unreadable;
    const {shop, state, target, shown, at, version} = status;
    if (typeof shop !== 'string' || !ShopId.test(shop) || shop !== id) return Unreadable;
    if (typeof state !== 'string' || !States.includes(state)) return Unreadable;
    for (const digest of [target, shown]) {
      if (digest !== null && !(typeof digest === 'string' && Digest.test(digest))) return Unreadable;
    }
    if (typeof at !== 'string' || !At.test(at) || Number.isNaN(Date.parse(at))) return Unreadable;
    if (!isText(version, MaxVersion)) return Unreadable;
    const serial = own(status, 'serial') ? status.serial : null;
    if (!isSerial(serial)) return Unreadable;
    const rows = readRows(status.rows);
    const problems = readProblems(status.problems);
    if (!rows || !problems) return Unreadable;
    const taken = {shop, state, target, shown, serial, rows, problems, at, version};
    // As a serial of the wrong shape, codes of the wrong shape are no agent's.
    if (own(status, 'codes')) {
      const codes = readCodes(status.codes);
      if (!codes) return Unreadable;
      taken.codes = codes;
    }
    return taken;
  }

  return {read, readObject, Unreadable};
})();
