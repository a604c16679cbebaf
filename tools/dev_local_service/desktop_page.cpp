/*
 * Holds the HTML page as one compiled-in string, so the service needs no files beside its binary
 * to serve it. The page's script looks for window.quillon.api and stops with a message when it is
 * absent. Otherwise it awaits the five bridge calls one after another, fills the table, and posts
 * the outcomes as a URL-encoded form. A call that throws becomes "no result" instead of ending the
 * run, so the report still covers the calls after it.
 */
#include "desktop_page.h"

namespace quillon::dev {

// The view points at a string literal, which lives as long as the process, so callers may keep it
// without copying. The text is the same on each call; nothing is filled in on the C++ side.
std::string_view desktop_page() {
  return R"page(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>Quillon Download Client</title>
<style>
  body { font-family: sans-serif; margin: 24px 32px; color: #222; }
  h1 { font-size: 22px; margin: 0 0 4px; }
  p { color: #555; margin: 0 0 16px; }
  table { border-collapse: collapse; width: 100%; }
  th, td { border: 1px solid #ccc; padding: 8px 10px; text-align: left; font-size: 14px; }
  th { background: #f2f2f2; }
  td.result { font-family: monospace; word-break: break-all; }
  .failed { color: #b00020; }
  #state { margin-top: 16px; font-size: 14px; }
</style></head>
<body>
<h1>Quillon Download Client</h1>
<p>Desktop page of the development local service: it calls each operation of the window's page bridge and shows what came back.</p>
<table><thead><tr><th>Operation</th><th>Result</th></tr></thead><tbody id="results"></tbody></table>
<div id="state">Calling the page bridge&hellip;</div>
<script>
(async function () {
  'use strict';
  const state = document.getElementById('state');
  const rows = document.getElementById('results');
  const bridge = window.quillon && window.quillon.api;
  if (!bridge) {
    state.textContent = 'No page bridge here: open this page in QuillonClient.';
    return;
  }
  const call = async (name, ...args) => {
    try {
      return {ok: true, value: await bridge[name](...args)};
    } catch (e) {
      return {ok: false};
    }
  };
  // Secrets are never shown whole.
  const shown = (name, r) => {
    if (!r.ok) return 'no result';
    if (name === 'get_token') return String(r.value).slice(0, 4) + '\u2026 (' + String(r.value).length + ' characters)';
    if (name === 'encrypt_data(42)') return String(r.value).slice(0, 28) + '\u2026';
    return JSON.stringify(r.value);
  };
  const results = [
    ['get_token', await call('get_token')],
    ['encrypt_data(42)', await call('encrypt_data', 42)],
    ['can_show_full_disk_prompt', await call('can_show_full_disk_prompt')],
    ['open_full_disk_system_pref', await call('open_full_disk_system_pref')],
    ['mark_dont_show_full_disk', await call('mark_dont_show_full_disk')],
  ];
  for (const [name, r] of results) {
    const row = rows.insertRow();
    row.insertCell().textContent = name;
    const cell = row.insertCell();
    cell.className = r.ok ? 'result' : 'result failed';
    cell.textContent = shown(name, r);
  }
  // The report is a request like any other to the service: every value
  // protected, the internal token last.
  const outcome = (r) => (r.ok ? JSON.stringify(r.value) : 'no result');
  const byName = Object.fromEntries(results);
  const protect = async (text) => {
    const r = await call('encrypt_data', text);
    return r.ok ? r.value : '';
  };
  const form = new URLSearchParams();
  const sealed = byName['encrypt_data(42)'];
  form.append('encrypt_data', sealed.ok ? sealed.value : await protect('no result'));
  for (const name of ['can_show_full_disk_prompt', 'open_full_disk_system_pref',
                      'mark_dont_show_full_disk']) {
    form.append(name, await protect(outcome(byName[name])));
  }
  const token = byName['get_token'];
  form.append('token', await protect(token.ok ? token.value : 'no result'));
  try {
    const answer = await fetch('/desktop/results', {method: 'POST', body: form});
    state.textContent = answer.ok ? 'Reported to the local service.'
                                  : 'The local service refused the report (' + answer.status + ').';
  } catch (e) {
    state.textContent = 'The local service could not be reached.';
  }
})();
</script>
</body></html>
)page";
}

}  // namespace quillon::dev
