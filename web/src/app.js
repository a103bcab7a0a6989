// The supervisor's web overview: tiles of the boiler houses, the alarm journal, temperature
// charts. Talks only to the server it came from; every change carries the session's CSRF token.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import './style.css';

const POLL_MS = 4000; // the console's poll period

let session = null;
let tilesTimer = null;
let chart = null;

const $ = (id) => document.getElementById(id);

function show(page) {
  for (const name of ['login', 'tiles', 'journal', 'charts']) {
    $(`${name}-page`).hidden = name !== page;
  }
  $('nav').hidden = page === 'login';
  for (const a of document.querySelectorAll('nav a')) {
    a.classList.toggle('current', a.dataset.page === page);
  }
}

async function api(path, options = {}) {
  const headers = { ...(options.headers || {}) };
  if (options.method === 'POST' && session) headers['X-CSRF-Token'] = session.csrf;
  const response = await fetch(path, { ...options, headers, credentials: 'same-origin' });
  if (response.status === 401 && path !== '/api/login') {
    loggedOut();
    throw new Error('нужен вход');
  }
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || `ошибка ${response.status}`);
  return body;
}

function formatTime(ms) {
  return ms == null ? '' : new Date(ms).toLocaleString('ru-RU');
}

function formatAge(seconds) {
  if (seconds == null) return 'нет данных';
  if (seconds < 60) return `${Math.round(seconds)} с назад`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} мин назад`;
  return `${Math.round(seconds / 3600)} ч назад`;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text != null) e.textContent = text;
  return e;
}

function loggedOut() {
  session = null;
  clearInterval(tilesTimer);
  tilesTimer = null;
  show('login');
}

function loggedIn(answer) {
  session = answer;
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
  route();
  if (!tilesTimer) {
    refreshTiles();
    tilesTimer = setInterval(refreshTiles, POLL_MS);
  }
}

async function refreshTiles() {
  if (!session) return;
  let tiles;
  try {
    tiles = await api('/api/tiles');
  } catch (e) {
    $('tiles-updated').textContent = e.message;
    return;
  }
  const box = $('tiles');
  box.replaceChildren();
  for (const t of tiles) {
    const lost = t.polled && !t.reachable;
    const tile = element('article', `tile${t.alarmCount > 0 ? ' alarm' : ''}${lost ? ' lost' : ''}`);
    tile.dataset.controller = t.controller;
    tile.append(element('h2', null, t.controller));
    tile.append(element('p', 'link', !t.polled ? 'ещё не опрошена' : t.reachable ? 'связь есть' : 'нет связи'));
    tile.append(element('p', 'outdoor', t.outdoor == null ? 'Наружная: —' : `Наружная: ${t.outdoor} °C`));
    tile.append(element('p', 'count', `Аварий: ${t.alarmCount}`));
    const list = element('ul', 'alarms');
    for (const text of t.alarms) list.append(element('li', null, text));
    tile.append(list);
    tile.append(element('p', 'clock', `Запрос часов: ${t.lastClock == null ? '—' : formatTime(t.lastClock)}`));
    tile.append(element('p', 'age', `Последний опрос: ${formatAge(t.lastReadingAgeSeconds)}`));
    box.append(tile);
  }
  $('tiles-updated').textContent = `Обновлено ${new Date().toLocaleTimeString('ru-RU')}`;
}

function journalQuery() {
  const q = new URLSearchParams();
  const controller = $('filter-controller').value;
  const state = $('filter-state').value;
  const from = $('filter-from').value;
  const to = $('filter-to').value;
  if (controller) q.set('controller', controller);
  if (state) q.set('state', state);
  if (from) q.set('from', String(new Date(from).getTime()));
  if (to) q.set('to', String(new Date(to).getTime()));
  return q.toString();
}

async function refreshJournal() {
  const query = journalQuery();
  $('csv').href = `/api/journal.csv${query ? `?${query}` : ''}`;
  let entries;
  try {
    // One page: the newest entries, as many as the server gives at most (1000 unless set
    // otherwise); before=RAISED:ID of the last one would page on. The CSV export has them all.
    entries = await api(`/api/journal${query ? `?${query}` : ''}`);
  } catch (e) {
    const body = $('journal').tBodies[0];
    body.replaceChildren();
    const row = body.insertRow();
    const cell = row.insertCell();
    cell.colSpan = 8;
    cell.textContent = e.message;
    return;
  }
  const body = $('journal').tBodies[0];
  body.replaceChildren();
  for (const e of entries) {
    const row = body.insertRow();
    row.className = e.state;
    row.dataset.id = e.id;
    for (const text of [e.controller, e.text, e.stateText, formatTime(e.raised),
      formatTime(e.acknowledged), e.acknowledgedBy, formatTime(e.cleared)]) {
      row.insertCell().textContent = text;
    }
    const action = row.insertCell();
    if (e.acknowledged == null) {
      const button = element('button', 'ack', 'Квитировать');
      button.type = 'button';
      button.addEventListener('click', async () => {
        button.disabled = true;
        try {
          await api('/api/acknowledge', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ id: e.id }),
          });
        } catch (error) {
          alert(error.message);
        }
        refreshJournal();
      });
      action.append(button);
    }
  }
}

async function refreshChart() {
  const controller = $('chart-controller').value;
  if (!controller) return;
  const range = document.querySelector('input[name="range"]:checked').value;
  let data;
  try {
    data = await api(`/api/temperatures?controller=${encodeURIComponent(controller)}&range=${range}`);
  } catch (e) {
    $('chart-note').textContent = e.message;
    return;
  }
  const times = data.points.map((p) => p.time / 1000);
  const series = [times, data.points.map((p) => p.outdoor)];
  for (let k = 0; k < 6; ++k) series.push(data.points.map((p) => p.flow[k]));
  const colours = ['#0000CD', '#FF0000', '#007700', '#FF8C00', '#8B008B', '#008B8B', '#696969'];
  const names = ['Наружная', 'Котловой контур', '1 контур', '2 контур', '3 контур', '4 контур', '5 контур'];
  const options = {
    title: `${controller}: ${range === '7d' ? '7 суток' : '24 часа'}`,
    width: Math.min(1100, document.body.clientWidth - 40),
    height: 420,
    // The whole range asked for, however few readings it holds yet.
    scales: { x: { time: true, range: [data.from / 1000, data.to / 1000] } },
    axes: [{}, { label: '°C' }],
    series: [{ label: 'Время' }, ...names.map((label, i) => ({ label, stroke: colours[i], width: 2, spanGaps: false }))],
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
  if (known === 'journal') refreshJournal();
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
    loggedIn(answer);
  } catch (e) {
    $('login-error').textContent = e.message;
  }
});

$('logout').addEventListener('click', async () => {
  try {
    await api('/api/logout', { method: 'POST' });
  } finally {
    loggedOut();
  }
});

$('journal-filter').addEventListener('submit', (event) => {
  event.preventDefault();
  refreshJournal();
});
$('chart-controller').addEventListener('change', refreshChart);
for (const radio of document.querySelectorAll('input[name="range"]')) radio.addEventListener('change', refreshChart);
window.addEventListener('hashchange', route);

api('/api/session').then(loggedIn, () => loggedOut());
