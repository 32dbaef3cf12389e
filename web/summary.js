// A send's outcome, shop by shop, as the statuses and online flags tell it,
// and when the send is over; and which chosen shops a row-count problem is
// about. Pure functions, so that Node can check them without a page.
'use strict';

export const tablicaSummary = (function () {
  const Outcomes = ['confirmed', 'refused', 'offline', 'waiting'];

  // shop: {online: true/false/null, status: as status.js read it, or null};
  // digest: the sent table's SHA-256; brokerRefused: the broker's PUBACK
  // refused the publish.
  function outcomeOf(shop, digest, brokerRefused) {
    if (brokerRefused) return 'refused';
    const status = shop && shop.status && !shop.status.unreadable ? shop.status : null;
    if (status && status.shown === digest) return 'confirmed';
    if (status && status.target === digest &&
        (status.state === 'rejected' || status.state === 'unreachable') && status.problems.length > 0) {
      return 'refused';
    }
    // The table is retained: an agent that comes back takes it then.
    if (shop && shop.online === false) return 'offline';
    return 'waiting';
  }

  // outcomes: the outcome of each shop sent to; over when none still waits,
  // or once boundMs has passed since the send.
  function summarize(outcomes, elapsedMs, boundMs) {
    const counts = Object.fromEntries(Outcomes.map((outcome) => [outcome, 0]));
    for (const outcome of outcomes) counts[outcome] += 1;
    return {counts, total: outcomes.length, over: counts.waiting === 0 || elapsedMs >= boundMs};
  }

  // checks: [{rows, problems: [{line, place, text}]}], the module's check of
  // one table for each row count among the chosen shops, the board's whole
  // count first; shopsByRows: row count -> the chosen shops' ids. Each
  // problem once, in line order, with the shops it refuses: none for the
  // table's own problems, those of that row count for a row above it.
  function problemsByShop(checks, shopsByRows) {
    const key = (problem) => problem.line + '\n' + problem.text;
    const [whole, ...smaller] = checks;
    const own = new Set(whole.problems.map(key));
    const all = whole.problems.map((problem) => ({...problem, shops: []}));
    for (const check of smaller) {
      const ids = shopsByRows.get(check.rows) || [];
      for (const problem of check.problems) {
        if (!own.has(key(problem))) all.push({...problem, shops: ids.slice()});
      }
    }
    return all.sort((a, b) => a.line - b.line);
  }

  return {outcomeOf, summarize, problemsByShop, Outcomes};
})();
