// ESLint for the console's code: the page's ES modules as a browser runs
// them, and its tests under Node's test runner. Run from the top folder:
//   web/node_modules/.bin/eslint --config web/eslint.config.js web tests/console
import js from '@eslint/js';
import globals from 'globals';

export default [
  {ignores: ['web/node_modules/', 'node_modules/']},
  js.configs.recommended,
  {
    languageOptions: {ecmaVersion: 'latest', sourceType: 'module'},
    linterOptions: {reportUnusedDisableDirectives: 'error'},
    rules: {
      eqeqeq: ['error', 'always', {null: 'ignore'}],
      'no-var': 'error',
      'prefer-const': 'error',
      'no-unused-vars': ['error', {args: 'after-used', caughtErrors: 'none'}],
      'no-shadow': 'error',
      'no-implicit-globals': 'error',
      'no-use-before-define': ['error', {functions: false, classes: false, variables: false}],
    },
  },
  // The page: modules in the browser, beside the classic scripts it loads
  // first (tablica.js defines TablicaModule).
  {
    files: ['web/**/*.js'],
    languageOptions: {globals: {...globals.browser, TablicaModule: 'readonly'}},
  },
  {
    files: ['web/eslint.config.js', 'tests/console/**/*.mjs'],
    languageOptions: {globals: globals.node},
  },
  // What these tests hand the page to run there, playwright's evaluate.
  {
    files: ['tests/console/console_test.mjs', 'tests/console/overview_test.mjs',
            'tests/console/ledger_test.mjs'],
    languageOptions: {globals: {...globals.node, ...globals.browser}},
  },
];
