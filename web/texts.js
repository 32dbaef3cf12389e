// Every word the console shows, in Polish as an office reads it: the page's
// fixed texts (index.html names them by data-text keys and gets them at
// start) and the texts made from a shop's status; what the WebAssembly
// module says of a table comes worded for the page by the module itself. An
// office says "oddział" of a shop, and "kursy" and "tablica"; the words of
// the chain's machinery go only in the lines for IT. Pure, so that Node can check it without a page; only
// fillPage touches a document.
'use strict';

import {tablicaSchedule} from './schedule.js';

export const tablicaTexts = (function () {
  // [one, few, many]: 1 dzień, 2 dni, 5 dni. Few is 2-4 but not 12-14, by
  // the last digits (22 kantory, 112 kantorów); 0 and the rest are many.
  function plural(count, forms) {
    if (count === 1) return forms[0];
    const ones = count % 10, tens = count % 100;
    return ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? forms[1] : forms[2];
  }
  const counted = (count, forms) => `${count} ${plural(count, forms)}`;

  const Nouns = {
    day: ['dzień', 'dni', 'dni'],
    branch: ['oddział', 'oddziały', 'oddziałów'],
    error: ['błąd', 'błędy', 'błędów'],
    other: ['inny', 'inne', 'innych'],
  };

  // The page's fixed texts, by their data-text keys in index.html.
  const Page = {
    title: 'Tablice kursów – konsola sieci',
    heading: 'Tablice kursów',
    logout: 'Wyloguj',
    loginTitle: 'Logowanie',
    user: 'Użytkownik',
    password: 'Hasło',
    loginButton: 'Zaloguj',
    overviewTitle: 'Oddziały',
    filter: 'Filtr',
    filterHint: 'oddział, stan, waluta lub problem',
    onlyAttention: 'tylko wymagające uwagi',
    chooseShown: 'Wybierz widoczne',
    chooseNone: 'Odznacz wszystkie',
    columnChoice: 'Wybór',
    columnBranch: 'Oddział',
    columnOnline: 'Łączność',
    columnState: 'Stan',
    columnAge: 'Zmiana',
    columnProblems: 'Problemy',
    columnCodes: 'Waluty',
    noShops: 'Brak oddziałów: żaden nie podał jeszcze stanu.',
    shopTitle: 'Tablica oddziału',
    board: 'tablica oddziału',
    forIt: 'Szczegóły dla IT',
    close: 'Zamknij',
    ratesTitle: 'Nowe kursy',
    ratesText: 'Tabela (wklej z arkusza: wiersz lub kod waluty, kupno, sprzedaż)',
    layoutText: 'Układ (kod;wiersz), gdy tabela podaje kody walut',
    layoutFile: 'Układ z pliku',
    gridCaption: 'Kursy wierszami',
    row: 'Wiersz',
    buying: 'Kupno',
    selling: 'Sprzedaż',
    previewTitle: 'Podgląd',
    preview: 'podgląd tablicy',
    send: 'Wyślij',
    exportButton: 'Eksport CSV',
    ledgerDown: 'Rejestr centrali nie działa: widać tylko to, co podają oddziały, ' +
        'bez porównania z kursami wysłanymi przez centralę.',
  };

  // The overview's lines as a spreadsheet file.
  const exportFile = 'oddzialy.csv';
  const exportHeader = () => [Page.columnBranch, Page.columnOnline, Page.columnState, Page.columnAge + ' (UTC)',
                              Page.columnCodes, Page.columnProblems];

  // The currencies an exchange office shows, by their ISO 4217 codes, named
  // as the office names them. A code a layout gives that is not here is
  // shown alone: the board knows no names.
  const Currencies = new Map([
    ['USD', 'dolar amerykański'], ['EUR', 'euro'], ['CHF', 'frank szwajcarski'],
    ['GBP', 'funt szterling'], ['JPY', 'jen japoński'], ['CZK', 'korona czeska'],
    ['DKK', 'korona duńska'], ['NOK', 'korona norweska'], ['SEK', 'korona szwedzka'],
    ['ISK', 'korona islandzka'], ['HUF', 'forint węgierski'], ['CAD', 'dolar kanadyjski'],
    ['AUD', 'dolar australijski'], ['NZD', 'dolar nowozelandzki'], ['HKD', 'dolar hongkoński'],
    ['SGD', 'dolar singapurski'], ['UAH', 'hrywna ukraińska'], ['RUB', 'rubel rosyjski'],
    ['BYN', 'rubel białoruski'], ['TRY', 'lira turecka'], ['CNY', 'juan chiński'],
    ['BGN', 'lew bułgarski'], ['RON', 'lej rumuński'], ['ILS', 'nowy szekel izraelski'],
    ['MXN', 'peso meksykańskie'], ['ZAR', 'rand południowoafrykański'], ['INR', 'rupia indyjska'],
    ['THB', 'bat tajlandzki'], ['PLN', 'złoty polski'],
  ]);
  const currencyName = (code) => Currencies.get(code) || null;
  // "USD (dolar amerykański)", or the code alone.
  const codeLabel = (code) => (Currencies.has(code) ? `${code} (${Currencies.get(code)})` : code);
  // A shop's codes for its overview line: the codes in row order, and the
  // line's title naming them; none when its agent has no layout.
  function codesText(status) {
    const codes = status && !status.unreadable && status.codes ? status.codes : [];
    return {
      text: codes.map(({code}) => code).join(', '),
      title: codes.map(({row, code}) => `${row}: ${codeLabel(code)}`).join('\n'),
    };
  }

  // A status's state, said of the shop: "pokazuje tabelę", the accusative.
  const States = {
    shown: 'pokazuje tabelę',
    sending: 'wysyła kursy na tablicę',
    rejected: 'tabela odrzucona',
    unreachable: 'tablica nieosiągalna',
    waiting: 'czeka na tabelę',
  };

  // status: as status.js reads it; hq: the digest of headquarters' latest
  // table for the shop (the ledger's), or null. Whether the board shows the
  // table it should is said once, with the state: behind headquarters when
  // it shows another than hq's and is not already putting hq's up.
  function stateText(status, hq = null) {
    const {state, target, shown} = status;
    if (hq && shown !== hq && !(state === 'sending' && target === hq)) {
      return (state === 'shown' ? 'pokazuje starszą tabelę' : States[state]) + ', ' + behindHq;
    }
    if (!target || state === 'sending') return States[state];
    const inStep = shown === target;
    if (state === 'shown') return inStep ? 'pokazuje aktualną tabelę' : 'pokazuje starszą tabelę';
    return States[state] + (inStep ? ', kursy aktualne' : ', kursy nieaktualne');
  }

  // online: true, false or null (nothing heard).
  const onlineText = (online) => (online === true ? 'połączony' : online === false ? 'rozłączony' : '?');

  const ageText = (seconds) =>
      seconds < 60      ? `${seconds} s temu`
      : seconds < 3600  ? `${Math.floor(seconds / 60)} min temu`
      : seconds < 86400 ? `${Math.floor(seconds / 3600)} godz. temu`
                        : `${counted(Math.floor(seconds / 86400), Nouns.day)} temu`;

  // A shop's problems as its line shows them: the office's words first, the
  // agent's own (probe verdicts, library names) on the line for IT. A
  // rejected table's problems are the fill's words of its lines, which the
  // office reads and fixes.
  function problemsText(status) {
    const said = status.problems.join('; ');
    if (status.state === 'unreachable' && said) {
      return {text: 'sprawdź, czy tablica jest podłączona i włączona', tech: said};
    }
    return {text: said, tech: ''};
  }

  const behindHq = 'w tyle za centralą';

  // The board's view of a shop: status null (none yet) or unreadable.
  function summaryText(status, online, hq = null) {
    const parts = [status && status.unreadable ? Unreadable : status ? stateText(status, hq) : 'brak stanu'];
    if (online !== null) parts.push('oddział ' + onlineText(online));
    return parts.join(', ') + '.';
  }

  const short = (digest) => (digest ? digest.slice(0, 12) + '…' : 'brak');

  // The board's line for IT: the machinery's own names and values; latest:
  // the ledger's latest table for the shop, or null.
  function techText(status, online, latest = null) {
    const lines = ['agent: ' + (online === true ? 'połączony z brokerem (online 1)'
                                : online === false ? 'rozłączony (online 0)' : 'brak wiadomości online')];
    if (status && status.unreadable) {
      lines.push('status: nie ma kształtu, który pisze tablica-agent');
    } else if (status) {
      lines.push(`stan: ${status.state}`, `target: ${short(status.target)}`, `shown: ${short(status.shown)}`,
                 `wersja agenta: ${status.version}`, `status z: ${status.at}`);
      if (status.problems.length) lines.push('problemy agenta: ' + status.problems.join('; '));
    }
    if (latest) {
      lines.push(`centrala (tablica-hq): tabela ${latest.table}, stamp ${latest.stamp}, ` +
                 `${short(latest.digest)}, ${latest.publishedAt}, ${latest.by}`);
    }
    return lines.join('\n');
  }

  const Unreadable = 'stan nieczytelny';

  function countsText(total, attention) {
    return `(${counted(total, Nouns.branch)}, wymaga uwagi: ${attention})`;
  }

  function chosenText(ids) {
    if (!ids.length) return 'Wybierz oddziały na liście oddziałów.';
    const rest = ids.length - 5;
    const named = ids.slice(0, 5).join(', ') + (rest > 0 ? ` i ${counted(rest, Nouns.other)}` : '');
    return `Wybrane oddziały (${ids.length}): ${named}`;
  }

  // entry: a shop's part of a send, its state 'sent', 'in-step' or 'failed'.
  function sendEntryText(entry) {
    return entry.state === 'in-step' ? 'tablica pokazuje nowe kursy'
           : entry.state === 'failed' ? 'problem: ' + entry.text
                                      : 'wysłano, czekam na tablicę';
  }

  function sendText(inStep, failed, total) {
    const waiting = total - inStep - failed;
    return (waiting ? 'Wysyłanie' : 'Gotowe') +
           `: nowe kursy na tablicy: ${inStep} z ${total}; ${counted(failed, Nouns.error)}; czeka: ${waiting}.`;
  }

  // ---- the module's check of a table ----

  // The module words a table's problems for the page itself (the C++ rules
  // hold the page's words beside the fill's); this is said only when it
  // could not check.
  const checkFailed = 'nie udało się sprawdzić tabeli';

  // ---- the filter ----

  // Lower case without the Polish letters' marks, so that "urządzenia" and
  // "urzadzenia" are one word: ł has no mark to drop, so it is mapped.
  const fold = (text) => text.toLowerCase().replace(/ł/g, 'l').normalize('NFD').replace(/[\u0300-\u036f]/g, '');

  // Whether one of the texts holds the query, both folded.
  function matches(query, texts) {
    const wanted = fold(query.trim());
    return !wanted || texts.some((text) => fold(text).includes(wanted));
  }

  // ---- headquarters' ledger: sends, held tables, history ----

  // The ledger is "centrala" to the office: it records every table and
  // what every board showed. Its English lines go in the lines for IT.
  Nouns.row = ['wiersz', 'wiersze', 'wierszy'];
  Nouns.table = ['tabela', 'tabele', 'tabel'];
  const when = tablicaSchedule.localText;
  Object.assign(Page, {
    sendAll: 'do wszystkich oddziałów, które zna centrala',
    dueAt: 'Kursy obowiązują od (puste: od razu)',
    forceReason: 'Powód wysłania mimo to',
    forceSend: 'Wyślij mimo to',
    pendingTitle: 'Kursy zaplanowane',
    historyTitle: 'Historia',
    historyShop: 'Oddział',
    historySince: 'Od dnia',
    historyShow: 'Pokaż historię',
    historyAt: 'Co pokazywała tablica',
    historyAtShow: 'Sprawdź',
    sendsTitle: 'Wysłane kursy',
    sendsShow: 'Odśwież',
    loadTable: 'Wczytaj tabelę oddziału do edytora',
  });

  const Sides = {buying: 'kupno', selling: 'sprzedaż'};
  const percentText = (percent) => String(Math.round(Number(percent) * 100) / 100).replace('.', ',') + '%';
  const rowText = (refusal) => (refusal.row ? `wiersz ${refusal.row}` : '');
  const ofShop = (refusal) => (refusal.shop ? `oddział ${refusal.shop}: ` : '');

  // refusal: one of the ledger's "refusals" (its kind, shop, row, field,
  // from, to, percent, limit, board_rows, and its English line).
  function refusalText(refusal) {
    const tech = 'centrala: ' + refusal.text;
    const side = Sides[refusal.field] ? ` (${Sides[refusal.field]})` : '';
    switch (refusal.kind) {
      case 'below-buying':
        return {text: ofShop(refusal) + `${rowText(refusal)}: sprzedaż` + (refusal.to ? ` ${refusal.to}` : '') +
                      ' niższa niż kupno' + (refusal.from ? ` ${refusal.from}` : ''), tech};
      case 'move':
        return {text: ofShop(refusal) + `${rowText(refusal)}${side}: zmiana z ${refusal.from} na ${refusal.to} ` +
                      `o ${percentText(refusal.percent)}, dozwolone ${percentText(refusal.limit)}`, tech};
      case 'past-board':
        return {text: ofShop(refusal) + `${rowText(refusal)} poza tablicą, która ma ` +
                      counted(Number(refusal.board_rows), Nouns.row), tech};
      case 'shop':
        return {text: `nieznany oddział${refusal.shop ? ' ' + refusal.shop : ''}`, tech};
      case 'rules':
        return {text: 'tabela nie przeszła sprawdzenia', tech};
      case 'record':
        return {text: 'centrala nie mogła zapisać tabeli', tech};
      default:
        return {text: 'centrala nie przyjęła tabeli', tech};
    }
  }

  // A request the ledger did not answer: the broker refused it, nothing came
  // back in time, or the page lost its connection.
  function unansweredText(reply) {
    if (reply.denied) return {text: 'brak uprawnień do wysyłania kursów', tech: refusedTech(reply.error)};
    if (reply.timeout) {
      return {text: 'centrala nie odpowiada; spróbuj ponownie za chwilę',
              tech: 'tablica-hq serve: brak odpowiedzi w 30 s (czy działa?)'};
    }
    if (reply.closed) return {text: 'połączenie z serwerem utracone', tech: ''};
    return {text: 'centrala odmówiła', tech: (reply.problems || []).join('; ')};
  }

  const ledger = {
    refusalsTitle: (count) => `Centrala nie wysłała kursów: ${counted(count, Nouns.error)}.`,
    forceHint: 'Możesz wysłać mimo to, podając powód; zostanie zapisany.',
    forceNeedsReason: 'Podaj powód.',
    notForceable: 'Popraw tabelę i wyślij ponownie.',
    asking: 'Wysyłanie do centrali…',
    held: (dueAt, shops) => `Zaplanowano na ${when(dueAt)}: ${counted(shops.length, Nouns.branch)}.`,
    dueProblem: (problem) => problem === 'skipped' ? 'Tej godziny nie ma tej nocy (zmiana czasu).'
                                                   : 'Nieczytelna data lub godzina.',
    duePast: 'Ta chwila już minęła: kursy wyjdą od razu.',
    noPending: 'Brak zaplanowanych kursów.',
    pendingLine: (held) => `${when(held.due_at)}: ${held.shops.join(', ')} (wysłał: ${held.by})`,
    cancel: 'Anuluj',
    cancelLabel: (held) => `anuluj kursy zaplanowane na ${when(held.due_at)}`,
    cancelled: (at) => `Anulowano (${when(at)}).`,
    noHistory: 'Brak zapisów w tym okresie.',
    more: 'Pokazano 500 najnowszych zapisów.',
    chooseShop: 'Wybierz oddział.',
    chooseTime: 'Podaj datę i godzinę.',
    historyHead: ['Od', 'Do', 'Stan', 'Tabela', 'Wysłał'],
    sendsHead: ['Zapisano', 'Wysłał', 'Obowiązuje od', 'Oddziały', 'Wynik'],
    noSends: 'Brak wysłanych kursów.',
    loaded: (shop, digest) => ({text: `Wczytano tabelę oddziału ${shop}.`, tech: `tabela ${short(digest)}`}),
    noTable: (shop) => `Centrala nie wysłała jeszcze kursów do oddziału ${shop}.`,
  };

  // A board's state in the ledger's record: the status's states, and two of
  // its own for a time it cannot know.
  const RecordStates = {...States, shown: 'pokazywała tabelę', offline: 'oddział rozłączony (nie wiadomo co)',
                        unknown: 'nie wiadomo (centrala nie działała)'};
  const recordState = (state) => RecordStates[state] || state;

  // entry: one of history's objects (shop, from, to, state, shown, rows,
  // stamp, digest, published_by, published_at, forced?).
  function historyCells(entry) {
    const table = entry.published_at ? `z ${when(entry.published_at)}` : entry.shown ? 'spoza centrali' : '-';
    return {
      cells: [when(entry.from), entry.to ? when(entry.to) : 'teraz', recordState(entry.state), table,
              entry.published_by || '-'],
      tech: [entry.shown ? `tabela ${short(entry.shown)}` : '', entry.stamp ? `stamp ${entry.stamp}` : '',
             entry.forced ? `wysłano mimo to: ${entry.forced}` : ''].filter(Boolean).join(', '),
    };
  }

  function historyAtText(entry, at) {
    if (entry.state === 'unknown') return `${when(at)}: nie wiadomo, co pokazywała tablica (brak zapisów).`;
    if (entry.state === 'offline') return `${when(at)}: oddział był rozłączony; nie wiadomo, co pokazywała tablica.`;
    const by = entry.published_by ? `, wysłane przez ${entry.published_by} ${when(entry.published_at)}` : '';
    return `${when(at)}: ${recordState(entry.state)}${by} (od ${when(entry.from)}).`;
  }

  const Results = {shown: 'na tablicy', rejected: 'odrzucone', offline: 'rozłączony', waiting: 'czeka',
                   superseded: 'zastąpione nowszymi'};

  // send: one of sends' objects (table, by, recorded_at, due_at,
  // published_at, cancelled_at, force, stamp, digest, shops, results).
  function sendCells(send) {
    const due = send.cancelled_at ? `anulowano ${when(send.cancelled_at)}`
                : send.published_at ? when(send.published_at)
                : send.due_at ? `zaplanowano na ${when(send.due_at)}` : '-';
    const results = send.shops.map((shop) => `${shop}: ${Results[(send.results || {})[shop]] || '-'}`);
    return {
      cells: [when(send.recorded_at), send.by, due, send.shops.join(', '), results.join('; ')],
      tech: [`tabela nr ${send.table}`, send.stamp ? `stamp ${send.stamp}` : '',
             send.digest ? short(send.digest) : '', send.force ? `wysłano mimo to: ${send.force}` : '']
                .filter(Boolean).join(', '),
    };
  }

  const refusedTech = (error) => 'broker: ' + (error.code ? `kod ${error.code}` : error.message);

  // ---- the page itself ----

  const login = {
    connecting: 'Łączenie…',
    refused: 'Zła nazwa użytkownika lub hasło.',
    failed: 'Nie można połączyć się z serwerem.',
    lost: 'Połączenie z serwerem utracone. Zaloguj się ponownie.',
    loggedOut: 'Wylogowano.',
    who: (user) => 'Zalogowany: ' + user,
    noModule: 'Tablice nie będą rysowane ani sprawdzane.',
    noModuleTech: 'brak modułu tablica.js (WebAssembly)',
  };

  // Gives each element of index.html its text: data-text its content,
  // data-text-label its aria-label, data-text-placeholder its placeholder.
  function fillPage(document) {
    document.title = Page.title;
    const text = (key) => {
      if (!Object.prototype.hasOwnProperty.call(Page, key)) throw new Error('no text ' + key);
      return Page[key];
    };
    for (const element of document.querySelectorAll('[data-text]')) element.textContent = text(element.dataset.text);
    for (const element of document.querySelectorAll('[data-text-label]')) {
      element.setAttribute('aria-label', text(element.dataset.textLabel));
    }
    for (const element of document.querySelectorAll('[data-text-placeholder]')) {
      element.placeholder = text(element.dataset.textPlaceholder);
    }
  }

  // A send followed to the boards: a shop's line, the whole's.
  const sendFollow = {
    offline: 'oddział rozłączony: kursy czekają na serwerze',
    stillWaiting: 'tablica nie odpowiedziała',
    summary: (over, c, total) => (over ? 'Gotowe' : 'Wysyłanie') +
        `: nowe kursy na tablicy: ${c.confirmed} z ${total}; ` +
        `${counted(c.refused, Nouns.error)}; rozłączone: ${c.offline}; czeka: ${c.waiting}.`,
    shopsOf: (ids) => ` (oddziały: ${ids.join(', ')})`,
  };

  return {
    sendFollow, plural, counted, Nouns, Page, States, stateText, onlineText, ageText, problemsText, summaryText,
    techText, Unreadable, countsText, chosenText, sendEntryText, sendText,
    checkFailed, fold, matches, login, fillPage, exportFile, exportHeader, behindHq,
    currencyName, codeLabel, codesText,
    chooseLabel: (id) => 'wybierz oddział ' + id,
    gridLabel: (side, row) => `${side}, wiersz ${row}`,
    selectLine: 'zaznacz tę linię w tabeli',
    refusedByServer: 'serwer nie przyjął kursów',
    refusedTech, refusalText, unansweredText, ledger, historyCells, historyAtText, sendCells, recordState,
  };
})();
