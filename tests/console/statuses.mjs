// Statuses for the console's reading of them: one as tablica-agent writes it,
// and a table of malformed ones, each under a shop id of its own, as a
// shop's certificate (compromised, or an agent gone wrong) could publish.

const digest = 'ab'.repeat(32);

// A status as tablica-agent(8) writes it, for shop ID.
export function agentStatus(id, changes = {}) {
  return {
    shop: id,
    state: 'shown',
    target: digest,
    shown: digest,
    serial: 1772446500250,
    rows: [{row: 1, buying: '4,0512', selling: '4,1234'}, {row: 2, buying: '', selling: ''}],
    problems: [],
    at: '2026-03-02T10:15:00Z',
    version: '1.0.0',
    ...changes,
  };
}

const json = (id, changes) => JSON.stringify(agentStatus(id, changes));
const without = (id, key) => {
  const status = agentStatus(id);
  delete status[key];
  return JSON.stringify(status);
};

// [shop id, payload(id)]: none of them is a status the console may draw from.
export const Malformed = [
  ['bad-problem-tostring', () => '{"state":"shown","problems":[{"toString":0}]}'],
  ['bad-state-tostring', () => '{"state":{"toString":0}}'],
  ['bad-not-json', () => 'shown'],
  ['bad-cut-json', (id) => json(id).slice(0, 40)],
  ['bad-array', (id) => `[${json(id)}]`],
  ['bad-null', () => 'null'],
  ['bad-number', () => '42'],
  ['bad-string', () => '"shown"'],
  ['bad-no-state', (id) => without(id, 'state')],
  ['bad-no-version', (id) => without(id, 'version')],
  ['bad-state-object', (id) => json(id, {state: {toString: 0}})],
  ['bad-state-prototype', (id) => json(id, {state: 'constructor'})],
  ['bad-state-number', (id) => json(id, {state: 1})],
  ['bad-state-null', (id) => json(id, {state: null})],
  ['bad-target-number', (id) => json(id, {target: 5})],
  ['bad-shown-short', (id) => json(id, {shown: 'abc'})],
  ['bad-problems-object', (id) => json(id, {problems: {0: 'x', length: 1}})],
  ['bad-problem-number', (id) => json(id, {problems: [5]})],
  ['bad-problem-nested', (id) => json(id, {problems: [['linia 2']]})],
  ['bad-problem-huge', (id) => json(id, {problems: ['x'.repeat(20000)]})],
  ['bad-problems-many', (id) => json(id, {problems: Array(1000).fill('x')})],
  // Over the console's 64 KiB, within the shipped broker's packet bound.
  ['bad-payload-huge', (id) => {
    const text = json(id);
    return `${text.slice(0, -1)},"padding":"${'x'.repeat(66000 - text.length - 13)}"}`;
  }],
  ['bad-rows-number', (id) => json(id, {rows: 10})],
  ['bad-rate-object', (id) => json(id, {rows: [{row: 1, buying: {toString: 0}, selling: '4,12'}]})],
  ['bad-rate-number', (id) => json(id, {rows: [{row: 1, buying: 4.05, selling: '4,12'}]})],
  ['bad-rate-huge', (id) => json(id, {rows: [{row: 1, buying: '9'.repeat(5000), selling: '4,12'}]})],
  ['bad-row-misnumbered', (id) => json(id, {rows: [{row: 2, buying: '4,05', selling: '4,12'}]})],
  ['bad-rows-too-many', (id) => json(id, {rows: Array.from({length: 33}, (_, i) => ({row: i + 1, buying: '', selling: ''}))})],
  ['bad-serial-negative', (id) => json(id, {serial: -1})],
  ['bad-serial-fraction', (id) => json(id, {serial: 1.5})],
  ['bad-serial-text', (id) => json(id, {serial: '200'})],
  ['bad-serial-unsafe', (id) => json(id, {serial: 2 ** 53})],
  ['bad-at-number', (id) => json(id, {at: 0})],
  ['bad-at-words', (id) => json(id, {at: 'wczoraj'})],
  ['bad-version-object', (id) => json(id, {version: {}})],
  ['bad-other-shop', (id) => json(id, {shop: 'shop-1'})],
  ['bad-proto-wrapped', (id) => `{"__proto__":${json(id)}}`],
  ['bad-proto-problems', (id) => json(id).replace('"problems":[]', '"problems":{"__proto__":[]}')],
];
