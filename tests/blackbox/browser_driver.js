// A headless Chromium driven by one line of JSON per command on standard
// input; each answer is one line of JSON on standard output. One browser
// serves every test of a file.
'use strict';
const readline = require('readline');
const { chromium } = require('playwright-core');

const FLAGS = ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

async function main() {
  // Playwright gives the browser a fresh profile directory of its own.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', args: FLAGS, headless: true,
  }).catch((e) => { console.log(JSON.stringify({ fatal: String(e) })); process.exit(1); });
  const contexts = {};
  const problems = [];
  let kept = null;
  async function context(name, credentials) {
    if (!contexts[name])
      contexts[name] = await browser.newContext({ httpCredentials: credentials || undefined });
    return contexts[name];
  }
  async function page(cmd) {
    const ctx = await context(cmd.context || 'default', cmd.credentials);
    const p = await ctx.newPage();
    p.on('console', (m) => { if (m.type() === 'error') problems.push(cmd.url + ': ' + m.text()); });
    p.on('pageerror', (e) => problems.push(cmd.url + ': ' + String(e)));
    if (cmd.fulfil) {
      await p.route(cmd.fulfil.url, (route) => route.fulfill({
        status: 200, contentType: 'text/html', body: cmd.fulfil.body }));
    }
    return p;
  }
  const handlers = {
    // Opens a page; its title, text and, when asked, a screenshot.
    async open(cmd) {
      const p = await page(cmd);
      const response = await p.goto(cmd.url, { waitUntil: 'load' });
      if (cmd.wait) {
        await p.waitForFunction(([s, t]) => document.querySelector(s) &&
          document.querySelector(s).textContent.includes(t), [cmd.wait.selector, cmd.wait.text],
          { timeout: cmd.wait.timeout || 5000 }).catch(async (e) => {
          if (cmd.screenshot) await p.screenshot({ path: cmd.screenshot, fullPage: true });
          throw e;
        });
      }
      if (cmd.screenshot) await p.screenshot({ path: cmd.screenshot, fullPage: true });
      const out = { status: response ? response.status() : 0, title: await p.title(),
        text: await p.evaluate(() => document.body ? document.body.innerText : '') };
      if (cmd.evaluate) out.value = await p.evaluate(`(${cmd.evaluate})()`);
      if (cmd.keep) kept = p;
      else await p.close();
      return out;
    },
    // Runs a script in the page the last open kept.
    async evaluate(cmd) {
      return { value: await kept.evaluate(`(${cmd.script})()`) };
    },
    // The terminal: types a line and waits for text in the output.
    async terminal(cmd) {
      // Waits, not time limits: a node on a loaded machine may take some
      // seconds to answer, and how long it took is returned apart.
      const waitMs = cmd.timeout || 20000;
      const p = await page(cmd);
      await p.goto(cmd.url, { waitUntil: 'load' });
      await p.waitForFunction(() => document.getElementById('termOutput').textContent.replace(/\u00a0/g, ' ')
        .includes('Connected to'), null, { timeout: waitMs }).catch(async (e) => {
        await p.screenshot({ path: '/tmp/qnshots/terminal-fail.png', fullPage: true });
        throw e;
      });
      // Which output poll carried the answer: one already waiting when the
      // line was typed shows the node answers a long poll as soon as the
      // output exists, not at the page's next periodic poll.
      const polls = [];
      p.on('requestfinished', async (r) => {
        if (!r.url().includes('trmOut')) return;
        const resp = await r.response();
        const body = resp ? await resp.text().catch(() => '') : '';
        polls.push({ issued: r.timing().startTime, body });
      });
      const started = Date.now();
      await p.fill('#cmdLine', cmd.line);
      await p.press('#cmdLine', 'Enter');
      await p.waitForFunction((t) => document.getElementById('termOutput').textContent.replace(/\u00a0/g, ' ').includes(t),
        cmd.expect, { timeout: waitMs });
      const took = Date.now() - started;
      // The answer's own response may still be finishing: wait for it.
      const carrier = async () => polls.find((q) => q.body.replace(/&nbsp;/g, ' ').includes(cmd.expect));
      for (let i = 0; i < 50 && !(await carrier()); i++) await new Promise((r) => setTimeout(r, 100));
      const c = await carrier();
      const waiting = c ? c.issued < started : null;
      if (cmd.screenshot) await p.screenshot({ path: cmd.screenshot, fullPage: true });
      const out = { took, waiting, x: await p.evaluate(() => typeof window.__x),
        html: await p.evaluate(() => document.getElementById('termOutput').innerHTML) };
      await p.close();
      return out;
    },
    // Runs a script in a page and returns its result (a promise is awaited).
    async script(cmd) {
      const p = await page(cmd);
      await p.goto(cmd.url, { waitUntil: 'load' });
      const value = await p.evaluate(`(${cmd.script})()`);
      await p.close();
      return { value };
    },
    async problems() {
      const out = problems.slice();
      problems.length = 0;
      return { problems: out };
    },
  };
  const rl = readline.createInterface({ input: process.stdin });
  console.log(JSON.stringify({ ready: true }));
  for await (const line of rl) {
    let cmd;
    try {
      cmd = JSON.parse(line);
      if (cmd.op === 'quit') break;
      const out = await handlers[cmd.op](cmd);
      console.log(JSON.stringify(out));
    } catch (e) {
      console.log(JSON.stringify({ error: String(e) }));
    }
  }
  await browser.close();
  process.exit(0);
}
main();
