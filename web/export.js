// The overview as a CSV file for a Polish spreadsheet: UTF-8 with a byte
// order mark (without it Excel reads the file as Windows-1250), fields
// separated by ';' (a Polish locale's list separator, the ',' being its
// decimal mark), quoted where they must be. A pure function of the lines.
'use strict';

export const tablicaExport = (function () {
  const Bom = '\uFEFF';
  const Separator = ';';

  // A field a spreadsheet would run as a formula gets a leading apostrophe:
  // statuses come from whoever holds a shop's certificate.
  const Formula = /^[=+@\t\r]|^-./;

  function field(value) {
    let text = value === null || value === undefined ? '' : String(value);
    if (Formula.test(text)) text = "'" + text;
    return /[";\r\n]|^\s|\s$/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  // header: the column names; lines: arrays of fields. CR LF ends every line.
  function csv(header, lines) {
    return Bom + [header, ...lines].map((line) => line.map(field).join(Separator) + '\r\n').join('');
  }

  return {csv, field};
})();
