// The web overview in a real browser: Debian's chromium driven by playwright-core, against
// kaldora-dispatchd started on loopback with its simulator. Usage:
//   node browser.cjs KALDORA_DISPATCHD SCREENSHOT_DIR   (NODE_PATH: the front end's node_modules)
'use strict';
const { chromium } = require('playwright-core');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [dispatchd, shots] = process.argv.slice(2);
const POLL_MS = 4000;
const users = [['k1', 'web-pass-k1', false], ['k2', 'web-pass-k2', false], ['boss', 'web-pass-boss', true]];

function check(condition, text) {
  if (!condition) throw new Error(text);
}

function startServer(dir) {
  const usersFile = path.join(dir, 'users');
  for (const [login, password, supervisor] of users) {
    const args = ['user', 'add', login, '--users', usersFile, ...(supervisor ? ['--supervisor'] : [])];
    const made = spawnSync(dispatchd, args, { input: `${password}\n` });
    check(made.status === 0, `user add ${login}: ${made.stderr}`);
  }
  const server = spawn(dispatchd, ['--listen', '127.0.0.1:0', '--users', usersFile,
    '--audit-log', path.join(dir, 'audit.log'), '--sim-control', '127.0.0.1:0'],
  { stdio: ['ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${text}`)), 30000);
    server.stderr.on('data', (chunk) => {
      text += chunk;
      const listen = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
      const control = /simulator control on 127\.0\.0\.1:(\d+)/.exec(text);
      if (listen && control) {
        clearTimeout(timer);
        resolve({ server, port: Number(listen[1]), controlPort: Number(control[1]) });
      }
    });
    server.on('exit', (code) => reject(new Error(`server ended with ${code}: ${text}`)));
  });
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kaldora-web-test-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kaldora-web-profile-'));
  fs.mkdirSync(shots, { recursive: true });
  const { server, port, controlPort } = await startServer(dir);
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1200, height: 800 },
    });
    const page = context.pages()[0] || await context.newPage();
    // Nothing but the server itself: a request elsewhere (a CDN) fails the test.
    const foreign = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(`http://127.0.0.1:${port}/`) && !r.url().startsWith('data:')) foreign.push(r.url());
    });
    const base = `http://127.0.0.1:${port}`;

    await page.goto(`${base}/`);
    await page.fill('#login', 'boss');
    await page.fill('#password', 'web-pass-boss');
    await page.click('#login-button');
    await page.waitForSelector('.tile[data-controller="k2"] .outdoor:not(:text("—"))', { timeout: 15000 });
    const tiles = await page.$$eval('.tile', (all) => all.map((t) => t.dataset.controller));
    check(JSON.stringify(tiles) === '["k1","k2"]', `tiles: ${tiles}`);
    await page.screenshot({ path: path.join(shots, 'tiles.png'), fullPage: true });

    // An alarm raised at the controller shows on its tile: the server's poll, then the page's.
    const raised = Date.now();
    const answer = await fetch(`http://127.0.0.1:${controlPort}/sim/k2`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"alarmBits":4}',
    });
    check(answer.status === 200, `sim control: ${answer.status}`);
    await page.waitForSelector('.tile.alarm[data-controller="k2"]', { timeout: 2 * POLL_MS + 1000 });
    const delay = Date.now() - raised;
    const text = await page.textContent('.tile.alarm[data-controller="k2"] .alarms');
    check(text.includes('Авария давления'), `alarm text: ${text}`);
    console.log(`alarm on the tile after ${delay} ms`);
    await page.screenshot({ path: path.join(shots, 'alarm.png'), fullPage: true });

    await page.click('a[data-page="journal"]');
    const row = 'tr.unacknowledged:has(td:text("Авария давления"))';
    await page.waitForSelector(row, { timeout: 10000 });
    await page.click(`${row} button.ack`);
    await page.waitForSelector('tr.acknowledged:has(td:text("Авария давления")) td:text-is("boss")', { timeout: 10000 });
    await page.screenshot({ path: path.join(shots, 'journal.png'), fullPage: true });

    await page.click('a[data-page="charts"]');
    await page.selectOption('#chart-controller', 'k1');
    await page.waitForSelector('#chart canvas', { timeout: 10000 });
    await page.waitForFunction(() => /^Точек: \d+/.test(document.getElementById('chart-note').textContent), null, { timeout: 10000 });
    await page.screenshot({ path: path.join(shots, 'chart.png'), fullPage: true });

    check(foreign.length === 0, `requests beyond the server: ${foreign.join(', ')}`);
    console.log('web overview: login, tiles, alarm, acknowledgement and chart seen');
  } finally {
    if (context) await context.close();
    server.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
