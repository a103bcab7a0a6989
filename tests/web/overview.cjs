// The supervisor's overview of 200 boiler houses in a real browser (Debian's chromium driven by
// playwright-core) against kaldora-dispatchd on loopback with its simulator: problems first,
// the tab title, a lost tile keeping its alarm, the live journal, a phone's screen, axe-core,
// and the server stopped and started again under the open page. Usage:
//   node overview.cjs KALDORA_DISPATCHD SCREENSHOT_DIR   (NODE_PATH: the front end's node_modules)
'use strict';
const { chromium } = require('playwright-core');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [dispatchd, shots] = process.argv.slice(2);
const POLL_MS = 4000;
const COUNT = 200;
const names = Array.from({ length: COUNT }, (_, i) => `c${String(i + 1).padStart(3, '0')}`);
// Raw alarm bits as the controllers send them: kinds 9 (fire), 3 (pressure), 6 (methane),
// 8 (flooding), 10 (intrusion); c200's raw bit 12 is kind 13, which has no message.
const scenario = {
  c013: { alarmBits: 256 },
  c057: { alarmBits: 4 },
  c101: { alarmBits: 32 },
  c144: { alarmBits: 128 },
  c188: { alarmBits: 512 },
  c200: { alarmBits: 4096 },
  c120: { reachable: false },
};
const problems = ['c013', 'c057', 'c101', 'c120', 'c144', 'c188'];

function check(condition, text) {
  if (!condition) throw new Error(text);
}

// The users file: one controller login made by the program, its line copied for the others
// (the hash carries its own salt), and a supervisor.
function writeUsers(dir) {
  const usersFile = path.join(dir, 'users');
  for (const [login, password, supervisor] of [['c001', 'web-pass-c', false], ['boss', 'web-pass-boss', true]]) {
    const args = ['user', 'add', login, '--users', usersFile, ...(supervisor ? ['--supervisor'] : [])];
    const made = spawnSync(dispatchd, args, { input: `${password}\n` });
    check(made.status === 0, `user add ${login}: ${made.stderr}`);
  }
  const lines = fs.readFileSync(usersFile, 'utf8').split('\n').filter(Boolean);
  const hash = lines.find((l) => l.startsWith('c001 ')).split(' ')[1];
  const others = names.slice(1).map((n) => `${n} ${hash}`);
  fs.writeFileSync(usersFile, `${[...lines, ...others].join('\n')}\n`, { mode: 0o600 });
  fs.writeFileSync(path.join(dir, 'scenario.json'), JSON.stringify(scenario));
  return usersFile;
}

function startServer(dir, listen) {
  const server = spawn(dispatchd, ['--listen', listen, '--users', path.join(dir, 'users'),
    '--audit-log', path.join(dir, 'audit.log'), '--sim-control', '127.0.0.1:0',
    '--sim-scenario', path.join(dir, 'scenario.json')],
  { stdio: ['ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${text}`)), 30000);
    server.stderr.on('data', (chunk) => {
      text += chunk;
      const port = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
      const control = /simulator control on 127\.0\.0\.1:(\d+)/.exec(text);
      if (port && control) {
        clearTimeout(timer);
        resolve({ server, port: Number(port[1]), controlPort: Number(control[1]) });
      }
    });
    server.on('exit', (code) => reject(new Error(`server ended with ${code}: ${text}`)));
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    if (server.exitCode != null) return resolve();
    server.removeAllListeners('exit');
    server.on('exit', () => resolve());
    server.kill('SIGTERM');
  });
}

async function control(port, name, patch) {
  const answer = await fetch(`http://127.0.0.1:${port}/sim/${name}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(patch),
  });
  check(answer.status === 200, `sim control ${name}: ${answer.status}`);
}

// No serious or critical accessibility violation on the page as it stands.
async function axe(page, what) {
  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.length} × ${v.nodes[0].target.join(' ')}`);
  });
  check(violations.length === 0, `axe-core on ${what}: ${violations.join('; ')}`);
}

async function login(page, base) {
  await page.goto(`${base}/`);
  await page.waitForSelector('#login-form', { state: 'visible' });
  await page.fill('#login', 'boss');
  await page.fill('#password', 'web-pass-boss');
  await page.click('#login-button');
}

async function noHorizontalScroll(page, what) {
  const [scroll, client] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  check(scroll <= client, `${what}: ${scroll} px wide on a ${client} px screen`);
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kaldora-overview-test-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kaldora-overview-profile-'));
  fs.mkdirSync(shots, { recursive: true });
  writeUsers(dir);
  let { server, port, controlPort } = await startServer(dir, '127.0.0.1:0');
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1366, height: 768 },
      locale: 'ru-RU',
      bypassCSP: true, // for axe-core's script only; the page runs under its own policy otherwise
    });
    // Counts the alarm sound's plays; headless chromium plays into nothing.
    await context.addInitScript(() => {
      window.plays = 0;
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function counted() {
        window.plays += 1;
        return play.call(this);
      };
    });
    const page = context.pages()[0] || await context.newPage();
    const foreign = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(`http://127.0.0.1:${port}/`) && !r.url().startsWith('data:')) foreign.push(r.url());
    });
    const base = `http://127.0.0.1:${port}`;

    // The login page shows neither the menu nor "Выход".
    await page.goto(`${base}/`);
    await page.waitForSelector('#login-form', { state: 'visible' });
    check(!(await page.isVisible('#nav')) && !(await page.isVisible('#logout')), 'menu on the login page');
    await axe(page, 'the login page');
    await page.screenshot({ path: path.join(shots, 'overview-login.png') });

    await login(page, base);
    // Problems first: the five alarmed and the lost boiler houses lead, whatever their names.
    await page.waitForFunction((n) => document.querySelectorAll('#tiles .tile').length === n
      && document.querySelectorAll('#tiles .tile.alarm').length === 5
      && document.querySelectorAll('#tiles .tile.lost').length === 1, COUNT, { timeout: 30000 });
    const order = await page.$$eval('#tiles .tile', (all) => all.map((t) => t.dataset.controller));
    check(JSON.stringify([...order.slice(0, 6)].sort()) === JSON.stringify(problems), `first tiles: ${order.slice(0, 8)}`);
    // Each of them within the first screen.
    for (const name of problems) {
      const box = await page.locator(`.tile[data-controller="${name}"]`).boundingBox();
      check(box && box.y + box.height <= 768 + 1, `${name} below the first screen: ${JSON.stringify(box)}`);
    }
    // Kind 13 has no text: no alarm, no empty bullet (once c200 is polled: on a loaded machine
    // the first round may not have reached it yet).
    await page.waitForFunction(() => document.querySelector('.tile[data-controller="c200"]')?.dataset.state !== 'unpolled',
      null, { timeout: 30000 });
    const c200 = await page.getAttribute('.tile[data-controller="c200"]', 'data-state');
    check(c200 === 'ok', `c200 counted kind 13: ${c200}`);
    check(await page.$$eval('.alarms li .text', (all) => all.every((e) => e.textContent.trim() !== '')), 'empty alarm text');
    // The title counts the unacknowledged: five alarms and one lost link, once journalled.
    await page.waitForFunction(() => document.title.startsWith('(6) '), null, { timeout: 15000 });
    const summary = await page.textContent('#summary');
    check(summary.includes('Аварии: 5') && summary.includes('Нет связи: 1') && summary.includes(`Всего: ${COUNT}`), `summary: ${summary}`);
    const fire = await page.textContent('.tile[data-controller="c013"] .alarms');
    check(/Пожар.*критическая.*с \d\d:\d\d:\d\d, не квитирована/.test(fire), `fire tile: ${fire}`);
    await page.screenshot({ path: path.join(shots, 'overview-tiles.png') });
    await axe(page, 'the tiles');

    await page.check('#only-problems');
    check((await page.$$('#tiles .tile')).length === 6, 'only problems');
    await page.uncheck('#only-problems');

    // A boiler house that loses its link keeps its alarm, marked as last known.
    await control(controlPort, 'c057', { reachable: false });
    await page.waitForSelector('.tile.lost[data-controller="c057"]', { timeout: 3 * POLL_MS });
    const lost = await page.textContent('.tile[data-controller="c057"]');
    check(lost.includes('Авария давления') && lost.includes('последние известные'), `lost tile: ${lost}`);
    await page.screenshot({ path: path.join(shots, 'overview-lost.png'), clip: { x: 0, y: 0, width: 1366, height: 500 } });

    // The journal: a count of what matches, and a new alarm comes in by itself.
    await page.click('a[data-page="journal"]');
    await page.waitForFunction(() => /из \d+/.test(document.getElementById('journal-count').textContent), null, { timeout: 10000 });
    await control(controlPort, 'c002', { alarmBits: 64 }); // kind 7: carbon monoxide
    await page.waitForSelector('#journal tr:has(td:text-is("c002"))', { timeout: 5 * POLL_MS });
    check(/Обновлено в \d\d:\d\d:\d\d/.test(await page.textContent('#journal-updated')), 'journal refresh time');
    // The new alarm sounded; "Тишина" quiets it and acknowledges nothing.
    await page.waitForFunction(() => window.plays > 0, null, { timeout: 3 * POLL_MS });
    await page.click('#silence');
    check((await page.textContent('#sound-state')).includes('выключен до новой аварии'), 'silence');
    check(await page.isVisible('#journal tr.unacknowledged:has(td:text-is("c002"))'), 'silence acknowledged');

    // Two rows acknowledged at once with one comment.
    const row = (name) => `#journal tr:has(td:text-is("${name}"))`;
    await page.check(`${row('c013')} input.select`);
    await page.check(`${row('c101')} input.select`);
    await page.fill('#ack-comment', 'бригада выехала');
    await page.click('#ack-selected');
    for (const name of ['c013', 'c101']) {
      await page.waitForSelector(`#journal tr.acknowledged:has(td:text-is("${name}")) td:text("boss — «бригада выехала»")`, { timeout: 10000 });
    }

    // Shelved: the alarm leaves the tile and the count; taken off the shelf, it is back.
    const titleCount = async () => Number((/^\((\d+)\)/.exec(await page.title()) || [0, 0])[1]);
    await page.waitForFunction(() => !document.querySelector('#tiles .tile[data-controller="c013"] li.unacknowledged'), null, { timeout: 2 * POLL_MS });
    const before = await titleCount();
    await page.fill('#shelve-reason', 'ремонт датчика');
    await page.selectOption('#shelve-minutes', '15');
    await page.click(`${row('c144')} button.shelve`);
    await page.waitForSelector(`#journal tr.shelved:has(td:text-is("c144")) td:text("ремонт датчика")`, { timeout: 10000 });
    await page.screenshot({ path: path.join(shots, 'overview-journal.png') });
    await axe(page, 'the journal');
    await page.click('a[data-page="tiles"]');
    await page.waitForSelector('.tile[data-controller="c144"][data-state="ok"] .shelved', { timeout: 2 * POLL_MS });
    check(await titleCount() === before - 1, `title after shelving: ${await page.title()}`);
    await page.click('a[data-page="journal"]');
    await page.click(`${row('c144')} button.unshelve`);
    await page.waitForSelector(`${row('c144')} button.shelve`, { timeout: 10000 });
    await page.click('a[data-page="tiles"]');
    await page.waitForSelector('.tile.alarm[data-controller="c144"]', { timeout: 2 * POLL_MS });
    await page.click('a[data-page="journal"]');

    // A phone: no horizontal scrolling; the journal's cards show the name and the button.
    const phone = await context.newPage();
    await phone.setViewportSize({ width: 390, height: 844 });
    await phone.goto(`${base}/#tiles`);
    await phone.waitForSelector('#tiles .tile', { timeout: 15000 });
    await noHorizontalScroll(phone, 'the tiles on a phone');
    await phone.screenshot({ path: path.join(shots, 'overview-phone-tiles.png') });
    await phone.click('a[data-page="journal"]');
    await phone.waitForSelector('#journal tbody tr button.ack', { timeout: 10000 });
    await noHorizontalScroll(phone, 'the journal on a phone');
    const card = phone.locator('#journal tbody tr').first();
    for (const part of [card.locator('td').first(), card.locator('button.ack')]) {
      const box = await part.boundingBox();
      check(box && box.x >= 0 && box.x + box.width <= 390, `card part out of view: ${JSON.stringify(box)}`);
    }
    const logout = await phone.locator('#logout').boundingBox();
    check(logout && logout.x + logout.width <= 390, `"Выход" cut off: ${JSON.stringify(logout)}`);
    await phone.screenshot({ path: path.join(shots, 'overview-phone-journal.png') });
    await phone.close();

    // The chart page passes the same contrast and naming checks.
    await page.click('a[data-page="charts"]');
    await page.selectOption('#chart-controller', 'c013');
    await page.waitForSelector('#chart canvas', { timeout: 10000 });
    await axe(page, 'the chart');

    // The server stops: within a period a banner, and every tile greyed as stale.
    await page.click('a[data-page="tiles"]');
    await page.waitForSelector('#tiles .tile');
    await stopServer(server);
    const stopped = Date.now();
    await page.waitForSelector('#banner:not([hidden])', { timeout: POLL_MS + 2000 });
    await page.waitForFunction(() => [...document.querySelectorAll('#tiles .tile')].every((t) => t.classList.contains('stale')), null, { timeout: 2000 });
    console.log(`stale banner ${Date.now() - stopped} ms after the server stopped`);
    check((await page.textContent('#banner')).includes('Нет связи с сервером'), 'banner text');
    await page.screenshot({ path: path.join(shots, 'overview-stale.png') });

    // Started again, it has forgotten the session: the page says so and offers the login.
    ({ server, port, controlPort } = await startServer(dir, `127.0.0.1:${port}`));
    await page.waitForSelector('#login-form', { state: 'visible', timeout: 3 * POLL_MS });
    check((await page.textContent('#login-error')).includes('Сеанс завершён'), 'session end not said');
    await page.screenshot({ path: path.join(shots, 'overview-session-ended.png') });

    check(foreign.length === 0, `requests beyond the server: ${foreign.join(', ')}`);
    console.log('overview: problems first, title, lost tile, live journal, phone, axe, stale banner, session end');
  } finally {
    if (context) await context.close();
    await stopServer(server);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
