// The supervisor's web overview: tiles of the boiler houses, the alarm journal, temperature
// charts. Talks only to the server it came from; every change carries the session's CSRF token.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import './style.css';

const POLL_MS = 4000; // the console's poll period
// A request the server has not answered by then counts as failed: the page must not wait
// longer than one period to say that the data is old.
const REQUEST_MS = POLL_MS;
// A controller read longer ago than this many periods is shown as not read lately.
const TILE_STALE_PERIODS = 3;
const JOURNAL_PAGE = 100;
const BASE_TITLE = 'Kaldora — обзор котельных';

let session = null;
let tilesTimer = null;
let journalTimer = null;
let chart = null;
let lastTiles = []; // the last answer, with the moment it came
let tilesReceived = 0; // Date.now() of the last answer of the tiles
let serverDown = false;
// The journal's pages: cursors of the pages before the one shown ('' for the first).
let journalCursors = [''];
let journalLast = null; // the cursor after the page shown, when there may be more
const selected = new Set(); // journal entries chosen for a bulk acknowledgement
// Sound: the unacknowledged entries seen so far (null before the first answer), and those
// whose sound the supervisor has silenced; silencing acknowledges nothing.
let heard = null;
const silenced = new Set();
let lastRing = 0;
const RING_AGAIN_MS = 30000;
const alarmSound = new Audio('/alarm.wav');

const $ = (id) => document.getElementById(id);

function show(page) {
  for (const name of ['login', 'tiles', 'journal', 'charts']) {
    $(`${name}-page`).hidden = name !== page;
  }
  $('nav').hidden = page === 'login';
  for (const a of document.querySelectorAll('nav a')) {
    if (a.dataset.page === page) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
    a.classList.toggle('current', a.dataset.page === page);
  }
}

// An error the page shows: always in Russian, whatever the browser says.
class ApiError extends Error {}

async function api(path, options = {}) {
  const headers = { ...(options.headers || {}) };
  if (options.method === 'POST' && session) headers['X-CSRF-Token'] = session.csrf;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), options.timeout || REQUEST_MS);
  let response;
  try {
    response = await fetch(path, { ...options, headers, credentials: 'same-origin', signal: abort.signal });
  } catch (e) {
    throw new ApiError(abort.signal.aborted ? 'Сервер не ответил вовремя' : 'Нет связи с сервером');
  } finally {
    clearTimeout(timer);
  }
  if (response.status === 401 && path !== '/api/login') {
    sessionEnded();
    throw new ApiError('Сеанс завершён: войдите снова');
  }
  let body;
  try {
    body = await response.json();
  } catch (e) {
    throw new ApiError(`Сервер ответил непонятно (код ${response.status})`);
  }
  if (!response.ok) throw new ApiError(body.error || `Ошибка сервера (код ${response.status})`);
  return body;
}

function two(n) {
  return String(n).padStart(2, '0');
}

// 24-hour local time; the date too when it is not today.
function formatTime(ms) {
  if (ms == null) return '';
  const d = new Date(ms);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  const today = new Date();
  if (d.toDateString() === today.toDateString()) return time;
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${time}`;
}

function formatAge(seconds) {
  if (seconds == null) return 'нет данных';
  if (seconds < 60) return `${Math.max(0, Math.round(seconds))} с назад`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} мин назад`;
  return `${Math.round(seconds / 3600)} ч назад`;
}

const PRIORITY = { critical: 'критическая', high: 'высокая', low: 'низкая' };
const PRIORITY_RANK = { critical: 0, high: 1, low: 2 };

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text != null) e.textContent = text;
  return e;
}

function sessionEnded() {
  const had = session != null;
  loggedOut();
  if (had) $('login-error').textContent = 'Сеанс завершён (сервер перезапущен или вход истёк). Войдите снова.';
}

function loggedOut() {
  session = null;
  clearInterval(tilesTimer);
  clearInterval(journalTimer);
  tilesTimer = null;
  journalTimer = null;
  document.title = BASE_TITLE;
  setBanner(null);
  heard = null;
  silenced.clear();
  lastRing = 0;
  show('login');
}

function loggedIn(answer) {
  session = answer;
  $('login-error').textContent = '';
  $('who').textContent = `${answer.login}${answer.supervisor ? ' (диспетчер-руководитель)' : ''}`;
  for (const id of ['filter-controller', 'chart-controller']) {
    const select = $(id);
    const first = id === 'filter-controller' ? '<option value="">все</option>' : '';
    select.innerHTML = first;
    for (const name of answer.controllers) {
      const option = element('option', null, name);
      option.value = name;
      select.append(option);
    }
  }
  $('journal-actions').querySelector('.shelve-controls').hidden = !answer.supervisor;
  route();
  if (!tilesTimer) {
    refreshTiles();
    tilesTimer = setInterval(refreshTiles, POLL_MS);
  }
}

function setBanner(text) {
  const banner = $('banner');
  banner.hidden = !text;
  banner.textContent = text || '';
}

// What a tile stands for, worst first.
function tileState(t) {
  if (t.polled && !t.reachable) return 'lost';
  if (t.alarms.length > 0) return 'alarm';
  if (t.clockSilent) return 'silent';
  if (!t.polled) return 'unpolled';
  return 'ok';
}

function isProblem(t) {
  const state = tileState(t);
  return state === 'lost' || state === 'alarm' || state === 'silent';
}

function worstPriority(t) {
  let rank = 3;
  for (const a of t.alarms) rank = Math.min(rank, PRIORITY_RANK[a.priority] ?? 2);
  return rank;
}

const STATE_RANK = { alarm: 0, lost: 1, silent: 2, unpolled: 3, ok: 4 };

// Problems first: unacknowledged before acknowledged, then by priority and state, then by name.
function compareTiles(a, b) {
  const pa = isProblem(a) ? 0 : 1;
  const pb = isProblem(b) ? 0 : 1;
  if (pa !== pb) return pa - pb;
  const ua = a.unacknowledged > 0 ? 0 : 1;
  const ub = b.unacknowledged > 0 ? 0 : 1;
  if (ua !== ub) return ua - ub;
  const wa = worstPriority(a);
  const wb = worstPriority(b);
  if (wa !== wb) return wa - wb;
  const sa = STATE_RANK[tileState(a)];
  const sb = STATE_RANK[tileState(b)];
  if (sa !== sb) return sa - sb;
  return a.controller.localeCompare(b.controller, 'ru');
}

function acknowledgement(entry) {
  if (entry.since == null) return 'ещё не в журнале';
  return entry.acknowledged == null
    ? 'не квитирована'
    : `квитирована ${entry.acknowledgedBy || ''} в ${formatTime(entry.acknowledged)}`;
}

// The age of a tile's data now: its age when the server answered, plus the time since.
function tileAge(t) {
  if (t.lastReadingAgeSeconds == null) return null;
  return t.lastReadingAgeSeconds + (Date.now() - tilesReceived) / 1000;
}

function renderTiles() {
  const onlyProblems = $('only-problems').checked;
  const sorted = [...lastTiles].sort(compareTiles);
  const counts = { alarm: 0, lost: 0, silent: 0, unpolled: 0, ok: 0 };
  let unacknowledged = 0;
  for (const t of sorted) {
    counts[tileState(t)] += 1;
    unacknowledged += t.unacknowledged;
  }
  const summary = $('summary');
  summary.replaceChildren();
  const parts = [
    ['alarm', 'Аварии', counts.alarm],
    ['lost', 'Нет связи', counts.lost],
    ['silent', 'Нет связи с блоком управления', counts.silent],
    ['unacknowledged', 'Не квитировано', unacknowledged],
    ['ok', 'В норме', counts.ok + counts.unpolled],
    ['total', 'Всего', sorted.length],
  ];
  for (const [key, label, n] of parts) {
    const item = element('span', `count-${key}${n > 0 ? ' some' : ''}`, `${label}: ${n}`);
    item.dataset.count = key;
    summary.append(item);
  }
  document.title = unacknowledged > 0 ? `(${unacknowledged}) ${BASE_TITLE}` : BASE_TITLE;

  const box = $('tiles');
  box.replaceChildren();
  for (const t of sorted) {
    if (onlyProblems && !isProblem(t)) continue;
    const state = tileState(t);
    const tile = element('article', `tile ${state}`);
    tile.dataset.controller = t.controller;
    tile.dataset.state = state;
    tile.append(element('h2', null, t.controller));
    let link;
    if (!t.polled) link = 'ещё не опрошена';
    else if (t.reachable) link = 'связь есть';
    else link = t.lost && t.lost.since != null ? `НЕТ СВЯЗИ с ${formatTime(t.lost.since)}` : 'НЕТ СВЯЗИ';
    tile.append(element('p', 'link', link));
    if (t.clockSilent) {
      tile.append(element('p', 'silent-line', `НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ! с ${formatTime(t.clockSilent.since)}`));
    }
    tile.append(element('p', 'outdoor', t.outdoor == null ? 'Наружная: —' : `Наружная: ${t.outdoor} °C`));
    const counted = t.lastKnown ? `Аварий (последние известные): ${t.alarmCount}` : `Аварий: ${t.alarmCount}`;
    tile.append(element('p', 'count', counted));
    const list = element('ul', 'alarms');
    for (const a of t.alarms) {
      const item = element('li', `priority-${a.priority}${a.acknowledged == null ? ' unacknowledged' : ''}`);
      item.append(element('span', 'text', a.text));
      item.append(element('span', 'priority', ` [${PRIORITY[a.priority] || a.priority}]`));
      const since = a.since == null ? '' : ` с ${formatTime(a.since)}, `;
      item.append(element('span', 'since', `${since}${acknowledgement(a)}`));
      list.append(item);
    }
    tile.append(list);
    for (const a of t.shelved || []) {
      tile.append(element('p', 'shelved', `Отложена до ${formatTime(a.shelvedUntil)}: ${a.text} (${a.shelvedBy}: ${a.shelveReason})`));
    }
    if (t.lastKnown) tile.append(element('p', 'last-known', 'Последние известные данные: связь потеряна'));
    tile.append(element('p', 'clock', `Запрос часов: ${t.lastClock == null ? '—' : formatTime(t.lastClock)}`));
    const age = element('p', 'age');
    age.dataset.controller = t.controller;
    tile.append(age);
    box.append(tile);
  }
  if (onlyProblems && box.children.length === 0) box.append(element('p', 'note', 'Проблем нет'));
  tickAges();
}

// The unacknowledged journal entries the tiles show (shelved ones are not among them).
function unacknowledgedIds() {
  const ids = [];
  for (const t of lastTiles) {
    for (const e of [...t.alarms, t.lost, t.clockSilent]) {
      if (e && e.id != null && e.acknowledged == null && e.shelvedUntil == null) ids.push(e.id);
    }
  }
  return ids;
}

function soundState() {
  const loud = unacknowledgedIds().filter((id) => !silenced.has(id));
  $('silence').disabled = loud.length === 0;
  const any = unacknowledgedIds().length > 0;
  $('sound-state').textContent = loud.length ? 'Звук: есть новые неквитированные аварии'
    : any ? 'Звук выключен до новой аварии' : '';
  return loud;
}

function ring(fresh) {
  lastRing = Date.now();
  alarmSound.currentTime = 0;
  alarmSound.play().catch(() => {
    $('sound-state').textContent = 'Браузер не дал включить звук: щёлкните по странице';
  });
  if (fresh.length && 'Notification' in window && Notification.permission === 'granted') {
    const names = lastTiles.filter((t) => [...t.alarms, t.lost, t.clockSilent]
      .some((e) => e && fresh.includes(e.id))).map((t) => t.controller);
    // One notification, replaced by the next: a burst of alarms is not a burst of pop-ups.
    new Notification('Kaldora: новая авария', { body: names.join(', '), tag: 'kaldora-alarm' });
  }
}

// A new unacknowledged alarm rings at once (and notifies); the sound comes again while
// alarms stand unacknowledged and not silenced.
function sound() {
  const ids = unacknowledgedIds();
  const fresh = heard == null ? [] : ids.filter((id) => !heard.has(id));
  heard = new Set(ids);
  for (const id of [...silenced]) if (!heard.has(id)) silenced.delete(id);
  const loud = soundState();
  if (fresh.length || (loud.length && Date.now() - lastRing > RING_AGAIN_MS && lastRing > 0)) ring(fresh);
  else if (loud.length && lastRing === 0 && heard.size && fresh.length === 0) lastRing = Date.now();
}

// Once a second: the ages of the data, and whether the page itself has lost the server.
function tickAges() {
  if (!session) return;
  const now = Date.now();
  // The page's own answer is old: the server stopped answering.
  const pageStale = serverDown || (tilesReceived > 0 && now - tilesReceived > POLL_MS + REQUEST_MS);
  const byName = new Map(lastTiles.map((t) => [t.controller, t]));
  for (const tile of document.querySelectorAll('#tiles .tile')) {
    const t = byName.get(tile.dataset.controller);
    const age = tileAge(t);
    tile.querySelector('.age').textContent = `Последний опрос: ${formatAge(age)}`;
    const old = age != null && age > (TILE_STALE_PERIODS * POLL_MS) / 1000;
    tile.classList.toggle('stale', pageStale || old);
  }
  if (pageStale && tilesReceived > 0) {
    setBanner(`Нет связи с сервером: данные устарели, последнее обновление в ${formatTime(tilesReceived)}`);
  } else if (pageStale) {
    setBanner('Нет связи с сервером');
  }
}

async function refreshTiles() {
  if (!session) return;
  let tiles;
  try {
    tiles = await api('/api/tiles');
  } catch (e) {
    if (!session) return;
    serverDown = true;
    $('tiles-updated').textContent = e.message;
    tickAges();
    return;
  }
  serverDown = false;
  setBanner(null);
  lastTiles = tiles;
  tilesReceived = Date.now();
  renderTiles();
  sound();
  $('tiles-updated').textContent = `Обновлено в ${formatTime(tilesReceived)}`;
}

function journalQuery() {
  const q = new URLSearchParams();
  const controller = $('filter-controller').value;
  const state = $('filter-state').value;
  const from = $('filter-from').value;
  const to = $('filter-to').value;
  const priority = $('filter-priority').value;
  if (controller) q.set('controller', controller);
  if (priority) q.set('priority', priority);
  if (state) q.set('state', state);
  if (from) q.set('from', String(new Date(from).getTime()));
  if (to) q.set('to', String(new Date(to).getTime()));
  return q;
}

function journalMessage(text) {
  const body = $('journal').tBodies[0];
  body.replaceChildren();
  const row = body.insertRow();
  const cell = row.insertCell();
  cell.colSpan = 8;
  cell.textContent = text;
}

const JOURNAL_COLUMNS = ['Котельная', 'Событие', 'Состояние', 'Возникла', 'Квитирована', 'Кем', 'Снята', 'Действие'];

async function refreshJournal() {
  const query = journalQuery();
  const csv = new URLSearchParams(query);
  csv.set('tzOffset', String(-new Date().getTimezoneOffset()));
  $('csv').href = `/api/journal.csv?${csv}`;
  const page = new URLSearchParams(query);
  page.set('limit', String(JOURNAL_PAGE));
  const cursor = journalCursors[journalCursors.length - 1];
  if (cursor) page.set('before', cursor);
  let entries;
  let total;
  try {
    [entries, total] = await Promise.all([
      api(`/api/journal?${page}`, { timeout: 15000 }),
      api(`/api/journal/count?${query}`, { timeout: 15000 }),
    ]);
  } catch (e) {
    $('journal-updated').textContent = `Журнал не обновлён: ${e.message}`;
    if (!$('journal').tBodies[0].rows.length) journalMessage(e.message);
    return;
  }
  const first = (journalCursors.length - 1) * JOURNAL_PAGE;
  $('journal-count').textContent = total.total === 0
    ? 'Записей нет'
    : `Записи ${first + 1}–${first + entries.length} из ${total.total}`;
  journalLast = entries.length === JOURNAL_PAGE
    ? `${entries[entries.length - 1].raised}:${entries[entries.length - 1].id}` : null;
  $('journal-next').disabled = journalLast == null || first + entries.length >= total.total;
  $('journal-previous').disabled = journalCursors.length <= 1;
  $('journal-updated').textContent = `Обновлено в ${formatTime(Date.now())}`;
  const body = $('journal').tBodies[0];
  body.replaceChildren();
  for (const e of entries) {
    const row = body.insertRow();
    row.className = `${e.state} priority-${e.priority}`;
    row.dataset.id = e.id;
    const cells = [e.controller, `${e.text} [${PRIORITY[e.priority] || e.priority}]`, e.stateText,
      formatTime(e.raised), formatTime(e.acknowledged), e.acknowledgedBy, formatTime(e.cleared)];
    cells.forEach((text, i) => {
      const cell = row.insertCell();
      cell.dataset.label = JOURNAL_COLUMNS[i];
      cell.textContent = text;
    });
    const action = row.insertCell();
    action.dataset.label = JOURNAL_COLUMNS[7];
    if (e.comment) row.cells[5].textContent = `${e.acknowledgedBy} — «${e.comment}»`;
    if (e.shelvedUntil != null) {
      row.classList.add('shelved');
      row.cells[2].textContent = `${e.stateText}; отложена до ${formatTime(e.shelvedUntil)} (${e.shelvedBy}: ${e.shelveReason})`;
    }
    if (e.acknowledged == null) {
      const box = element('input', 'select');
      box.type = 'checkbox';
      box.checked = selected.has(e.id);
      box.setAttribute('aria-label', `Выбрать: ${e.controller}, ${e.text}`);
      box.addEventListener('change', () => {
        if (box.checked) selected.add(e.id);
        else selected.delete(e.id);
        updateSelection();
      });
      action.append(box);
      const button = element('button', 'ack', 'Квитировать');
      button.type = 'button';
      button.addEventListener('click', () => acknowledge([e.id], button));
      action.append(button);
    }
    if (session.supervisor && e.cleared == null) {
      const shelf = element('button', e.shelvedUntil == null ? 'shelve' : 'unshelve',
        e.shelvedUntil == null ? 'Отложить' : 'Вернуть');
      shelf.type = 'button';
      shelf.addEventListener('click', () => (e.shelvedUntil == null ? shelve(e.id, shelf) : unshelve(e.id, shelf)));
      action.append(shelf);
    }
  }
  // Only what is still on the page and unacknowledged stays selected.
  const shown = new Set(entries.filter((e) => e.acknowledged == null).map((e) => e.id));
  for (const id of [...selected]) if (!shown.has(id)) selected.delete(id);
  updateSelection();
}

function updateSelection() {
  $('ack-selected').disabled = selected.size === 0;
  $('ack-selected').textContent = selected.size ? `Квитировать выбранные (${selected.size})` : 'Квитировать выбранные';
}

async function post(path, body) {
  return api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

async function acknowledge(ids, button) {
  if (button) button.disabled = true;
  const comment = $('ack-comment').value.trim();
  try {
    const answer = await post('/api/acknowledge', comment ? { ids, comment } : { ids });
    for (const id of answer.acknowledged) selected.delete(id);
    $('journal-updated').textContent = answer.refused.length
      ? `Квитировано: ${answer.acknowledged.length}; уже квитированы или не видны: ${answer.refused.length}`
      : `Квитировано: ${answer.acknowledged.length}`;
    $('ack-comment').value = '';
  } catch (error) {
    $('journal-updated').textContent = `Не квитировано: ${error.message}`;
  }
  refreshJournal();
  refreshTiles();
}

async function shelve(id, button) {
  const reason = $('shelve-reason').value.trim();
  if (!reason) {
    $('journal-updated').textContent = 'Чтобы отложить аварию, укажите причину';
    $('shelve-reason').focus();
    return;
  }
  button.disabled = true;
  try {
    const answer = await post('/api/shelve', { id, minutes: Number($('shelve-minutes').value), reason });
    $('journal-updated').textContent = `Отложена до ${formatTime(answer.shelvedUntil)}`;
  } catch (error) {
    $('journal-updated').textContent = `Не отложена: ${error.message}`;
  }
  refreshJournal();
  refreshTiles();
}

async function unshelve(id, button) {
  button.disabled = true;
  try {
    await post('/api/unshelve', { id });
    $('journal-updated').textContent = 'Авария возвращена';
  } catch (error) {
    $('journal-updated').textContent = `Не возвращена: ${error.message}`;
  }
  refreshJournal();
  refreshTiles();
}

function restartJournal() {
  journalCursors = [''];
  refreshJournal();
}

// Breaks where the readings stop: uPlot draws no line across a null.
function withGaps(points, gapMs) {
  const out = [];
  for (let i = 0; i < points.length; ++i) {
    if (i > 0 && points[i].time - points[i - 1].time > gapMs) {
      out.push({ time: points[i - 1].time + 1, outdoor: null, flow: [null, null, null, null, null, null] });
    }
    out.push(points[i]);
  }
  return out;
}

async function refreshChart() {
  const controller = $('chart-controller').value;
  if (!controller) return;
  const range = document.querySelector('input[name="range"]:checked').value;
  let data;
  try {
    data = await api(`/api/temperatures?controller=${encodeURIComponent(controller)}&range=${range}`, { timeout: 15000 });
  } catch (e) {
    $('chart-note').textContent = e.message;
    return;
  }
  const week = range === '7d';
  // A bucket is (to - from) / 500 wide; a run of equal readings is one row, so a quiet quarter
  // of an hour is no gap, a longer silence is.
  const gapMs = Math.max(3 * ((data.to - data.from) / 500), 15 * 60 * 1000);
  const points = withGaps(data.points, gapMs);
  const times = points.map((p) => p.time / 1000);
  const series = [times, points.map((p) => p.outdoor)];
  for (let k = 0; k < 6; ++k) series.push(points.map((p) => p.flow[k]));
  const colours = ['#0000CD', '#B00000', '#006400', '#B35900', '#8B008B', '#006B6B', '#505050'];
  const names = ['Наружная', 'Котловой контур', '1 контур', '2 контур', '3 контур', '4 контур', '5 контур'];
  const tick = (seconds) => {
    const d = new Date(seconds * 1000);
    const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
    return week || (d.getHours() === 0 && d.getMinutes() === 0) ? `${two(d.getDate())}.${two(d.getMonth() + 1)} ${time}` : time;
  };
  const options = {
    title: `${controller}: ${week ? '7 суток' : '24 часа'}`,
    width: Math.min(1100, document.body.clientWidth - 40),
    height: 420,
    // The whole range asked for, however few readings it holds yet.
    scales: { x: { time: true, range: [data.from / 1000, data.to / 1000] } },
    axes: [{ values: (u, splits) => splits.map(tick) }, { label: '°C' }],
    series: [{ label: 'Время', value: (u, v) => (v == null ? '—' : `${formatTime(v * 1000)}`) },
      ...names.map((label, i) => ({ label, stroke: colours[i], width: 2, spanGaps: false }))],
  };
  if (chart) chart.destroy();
  chart = new uPlot(options, series, $('chart'));
  $('chart-note').textContent = data.points.length ? `Точек: ${data.points.length}` : 'Нет данных за этот период';
}

function route() {
  if (!session) return show('login');
  const page = (location.hash || '#tiles').slice(1);
  const known = ['tiles', 'journal', 'charts'].includes(page) ? page : 'tiles';
  show(known);
  clearInterval(journalTimer);
  journalTimer = null;
  if (known === 'journal') {
    refreshJournal();
    // The journal keeps itself up to date while it is looked at.
    journalTimer = setInterval(refreshJournal, 2 * POLL_MS);
  }
  if (known === 'charts') refreshChart();
}

$('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  $('login-error').textContent = '';
  const body = new URLSearchParams({ login: $('login').value, password: $('password').value });
  try {
    // The login carries the token the server gave this page, and also put in a cookie.
    const { token } = await api('/api/login');
    const answer = await api('/api/login', { method: 'POST', body, headers: { 'X-CSRF-Token': token } });
    $('password').value = '';
    // Asked while the supervisor acts, as browsers want: notifications of new alarms.
    if ('Notification' in window && Notification.permission === 'default') Notification.requestPermission().catch(() => {});
    loggedIn(answer);
  } catch (e) {
    $('login-error').textContent = e.message;
  }
});

$('logout').addEventListener('click', async () => {
  try {
    await api('/api/logout', { method: 'POST' });
  } catch (e) {
    // Logged out on this page either way; the session ends on the server when it idles out.
  } finally {
    loggedOut();
  }
});

$('journal-filter').addEventListener('submit', (event) => {
  event.preventDefault();
  restartJournal();
});
$('journal-next').addEventListener('click', () => {
  if (!journalLast) return;
  journalCursors.push(journalLast);
  refreshJournal();
});
$('journal-previous').addEventListener('click', () => {
  if (journalCursors.length > 1) journalCursors.pop();
  refreshJournal();
});
$('only-problems').addEventListener('change', renderTiles);
$('ack-selected').addEventListener('click', () => acknowledge([...selected], $('ack-selected')));
$('select-all').addEventListener('change', () => {
  for (const box of document.querySelectorAll('#journal input.select')) {
    box.checked = $('select-all').checked;
    const id = Number(box.closest('tr').dataset.id);
    if (box.checked) selected.add(id);
    else selected.delete(id);
  }
  updateSelection();
});
$('silence').addEventListener('click', () => {
  for (const id of unacknowledgedIds()) silenced.add(id);
  soundState();
});
$('chart-controller').addEventListener('change', refreshChart);
for (const radio of document.querySelectorAll('input[name="range"]')) radio.addEventListener('change', refreshChart);
window.addEventListener('hashchange', route);
setInterval(tickAges, 1000);

api('/api/session').then(loggedIn, () => loggedOut());
