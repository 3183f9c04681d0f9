// A call from a real browser: Debian's chromium, headless, driven over the
// DevTools protocol by puppeteer-core. `vorli-node serve` on a fresh sample BBS
// with the web listener; the page logs Alice Smith on, deposits 10 minutes and
// quits; the teller menu's frames were Unicode box characters in the terminal's
// buffer; the account file holds the deposit. A screenshot of the menu goes to
// BUILD/web-test/teller-menu.png. Skipped (exit 77) where no browser is installed.
//   node tests/web/browser_test.mjs BUILD
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kBrowser = '/usr/bin/chromium';
const kSkip = 77;
const kWholeTest = 90_000;  // ms; every step below waits far less
const kStep = 20_000;

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const host = path.join(build, 'vorli-node');

function skip(why) {
  console.log(`SKIPPED: ${why}; the browser test did not run (tools/setup.sh --tests installs it)`);
  process.exit(kSkip);
}

if (!existsSync(kBrowser)) skip(`no browser at ${kBrowser}`);
let puppeteer;
try {
  puppeteer = createRequire(path.join(here, '../../web/package.json'))('puppeteer-core');
} catch {
  skip('puppeteer-core is not in web/node_modules');
}

const failures = [];
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (!ok) failures.push(what);
}

const timer = setTimeout(() => {
  console.log('FAILED: the browser test took too long');
  process.exit(1);
}, kWholeTest);

const dir = mkdtempSync(path.join(tmpdir(), 'vorli-web-'));
const bbs = path.join(dir, 'bbs');
let server = null;
let browser = null;

// The screen as the page's terminal holds it, one string per row.
async function screen(page) {
  return page.evaluate(() => {
    const buffer = window.vorli.terminal.buffer.active;
    const rows = [];
    for (let y = 0; y < window.vorli.terminal.rows; ++y) rows.push(buffer.getLine(y)?.translateToString(true) ?? '');
    return rows;
  });
}

async function awaitScreen(page, text) {
  await page.waitForFunction((t) => {
    if (!window.vorli) return false;
    const buffer = window.vorli.terminal.buffer.active;
    for (let y = 0; y < window.vorli.terminal.rows; ++y)
      if ((buffer.getLine(y)?.translateToString(true) ?? '').includes(t)) return true;
    return false;
  }, { timeout: kStep }, text);
}

async function awaitStatus(page, state) {
  await page.waitForFunction((s) => document.getElementById('status').dataset.state === s, { timeout: kStep }, state);
  return page.$eval('#status', (e) => e.textContent);
}

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(host, ['serve', '--bbs', bbs, '--listen', '127.0.0.1:0', '--listen-web', '127.0.0.1:0',
                          '--bbs-name', 'The Time Bank'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    server.stderr.on('data', (chunk) => {
      log += chunk;
      const url = log.match(/the web page on (http:\/\/\S+)/);
      if (url) resolve(url[1]);
    });
    server.on('exit', (code) => reject(new Error(`serve ended (${code}): ${log}`)));
  });
}

try {
  const made = execFileSync(host, ['sample', bbs], { encoding: 'utf8' });
  const password = made.match(/Alice Smith:\s+(\S+)/)[1];
  const url = await startServer();

  browser = await puppeteer.launch({
    executablePath: kBrowser,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 600 });
  const violations = [];
  page.on('console', (m) => { if (/Content Security Policy|Refused to/.test(m.text())) violations.push(m.text()); });
  await page.goto(url, { waitUntil: 'load', timeout: kStep });
  check((await page.title()) === 'The Time Bank', 'the page shows the BBS\'s name');
  check((await awaitStatus(page, 'connected')) === 'Connected', 'the page connects at once');
  const size = await page.evaluate(() => [window.vorli.terminal.cols, window.vorli.terminal.rows]);
  check(size[0] === 80 && size[1] === 25, `an 80x25 terminal (${size})`);

  await awaitScreen(page, 'Name:');
  await page.keyboard.type('Alice Smith');
  await page.keyboard.press('Enter');
  await awaitScreen(page, 'Password:');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  await awaitScreen(page, 'ANSI graphics (Y/N)?');
  await page.keyboard.type('Y');
  await page.keyboard.press('Enter');
  await awaitScreen(page, 'RIPscrip graphics (Y/N)?');
  await page.keyboard.type('N');
  await page.keyboard.press('Enter');
  await awaitScreen(page, 'Transfer Time');
  await awaitScreen(page, 'Please choose a function:');
  const menu = (await screen(page)).join('\n');
  check(/[\u2500-\u257F]/.test(menu), 'the teller menu\'s frames are Unicode box characters');
  check(!/[\u00C0-\u00DF]/.test(menu), 'no frame came as CP437 bytes read as Latin-1');
  const shots = path.join(build, 'web-test');
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, 'teller-menu.png') });
  console.log(`the screenshot: ${path.join(shots, 'teller-menu.png')}`);

  await page.keyboard.type('d');
  await awaitScreen(page, 'Amount (0 to Quit):');
  await page.keyboard.type('10');
  await page.keyboard.press('Enter');
  await awaitScreen(page, 'Please choose a function:');
  await page.keyboard.type('q');
  check((await awaitStatus(page, 'ended')) === 'Call ended', 'the status line says the call ended');
  check((await screen(page)).join('\n').includes('You have 50 minutes left. Goodbye.'), 'the goodbye with the time');
  check(await page.$eval('#again', (b) => !b.hidden), 'the "call again" button shows');
  await page.screenshot({ path: path.join(shots, 'call-ended.png') });

  const accounts = JSON.parse(execFileSync(host, ['accounts', 'list', '--json', bbs], { encoding: 'utf8' }));
  const alice = accounts.find((a) => /alice smith/i.test(a.name));
  check(alice !== undefined && alice.balance === 10, `the account file holds the deposit (${JSON.stringify(alice)})`);
  check(violations.length === 0, `no Content-Security-Policy violation (${violations.join('; ')})`);

  // Call again: a fresh call on the same page reaches the log-on.
  await page.click('#again');
  check((await awaitStatus(page, 'connected')) === 'Connected', 'call again connects');
  await awaitScreen(page, 'Name:');
} catch (e) {
  failures.push(String(e?.stack ?? e));
  console.log(`FAILED: ${e?.stack ?? e}`);
} finally {
  if (browser) await browser.close();
  if (server && server.exitCode === null) {
    server.removeAllListeners('exit');
    server.kill('SIGTERM');
    await new Promise((resolve) => { server.on('exit', resolve); setTimeout(resolve, 15_000); });
  }
  rmSync(dir, { recursive: true, force: true });
  clearTimeout(timer);
}
console.log(`${failures.length === 0 ? 1 : 0} passed, ${failures.length === 0 ? 0 : 1} failed`);
process.exit(failures.length === 0 ? 0 : 1);
