// The ledger's record as the page lays it out: a board's history and the
// sends, each a table of the office's words with a line for IT under a
// row. Only draw touches a document; the lines are values Node can check.
'use strict';

import {tablicaTexts} from './texts.js';

export const tablicaHistory = (function () {
  const T = tablicaTexts;

  // reply: a history reply; lines newest first, as the sends come.
  function historyLines(reply) {
    const entries = Array.isArray(reply.entries) ? reply.entries : [];
    return entries.slice().sort((a, b) => Date.parse(b.from) - Date.parse(a.from)).map(T.historyCells);
  }

  const sendLines = (reply) => (Array.isArray(reply.sends) ? reply.sends : []).map(T.sendCells);

  // table: a <table> with an empty thead and tbody; lines: [{cells, tech}].
  function draw(table, head, lines) {
    const document = table.ownerDocument;
    const headRow = document.createElement('tr');
    for (const name of head) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = name;
      headRow.appendChild(th);
    }
    table.tHead.replaceChildren(headRow);
    const body = table.tBodies[0];
    body.replaceChildren();
    for (const {cells, tech} of lines) {
      const tr = document.createElement('tr');
      cells.forEach((text, i) => {
        const td = document.createElement('td');
        td.textContent = text;
        // The line for IT under the row's last cell.
        if (tech && i === cells.length - 1) {
          const small = document.createElement('small');
          small.className = 'tech';
          small.textContent = tech;
          td.append(document.createElement('br'), small);
        }
        tr.appendChild(td);
      });
      body.appendChild(tr);
    }
    table.hidden = lines.length === 0;
  }

  return {historyLines, sendLines, draw};
})();
