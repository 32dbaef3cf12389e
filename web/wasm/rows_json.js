// boardSvg takes a status's rows as its JSON text; the text is parsed here,
// so that a malformed one throws in the page, never inside the module.
Module['boardSvg'] = function (rows, rowCount) {
  return Module['boardSvgOfRows'](typeof rows === 'string' ? JSON.parse(rows) : rows, rowCount);
};
