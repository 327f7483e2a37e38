// A page that talks JSON to a COBOL program: examples/jsonorder in
// headless Chromium (the system's, found on PATH or given as CHROMIUM)
// driven by playwright-core. jsonorder.cgi serves its page, which posts an
// order with fetch() to the same program; it reads the order with
// CBL_ACCEPT_EXTERNAL into a record of the JSON's shape and answers with
// cgibind_json_write; the page shows the reply. Run by
// json_browser_test.sh, which starts the web server and sets PAGE_URL (the
// program's) and SCREENSHOT_DIR; it checks afterwards what the program
// wrote to standard error (the one refusal below).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.error('playwright-core is not installed: run npm ci at the top of the source tree');
  throw e;
}

const pageUrl = process.env.PAGE_URL;
const shots = process.env.SCREENSHOT_DIR;
const executablePath = process.env.CHROMIUM;
if (!pageUrl || !shots || !executablePath) {
  throw new Error('PAGE_URL, SCREENSHOT_DIR and CHROMIUM must be set (run json_browser_test.sh)');
}

// What the customer types: non-ASCII text (a character beyond the basic
// plane too), markup characters, quotes.
const typed = {
  customer: 'Zoë <Ōkubo> & "Friends"',
  city: 'København',
  zip: '2100',
  product1: 'Grüner Tee, чай №1',
  qty1: '2',
  product2: '<b>Scones</b> & jam 🍵',
  qty2: '12',
  tags: 'gift, express',
};

let browser;
let page;
const pageErrors = [];

before(async () => {
  browser = await chromium.launch({
    executablePath,
    headless: true,
    // No calls home: this machine (and many a CI) has no network.
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
  const context = await browser.newContext({ viewport: { width: 900, height: 1000 } });
  page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
});

after(async () => {
  await browser?.close();
});

const shot = (name) => page.screenshot({ path: path.join(shots, name), fullPage: true });

const isOrderPost = (r) => r.url() === pageUrl && r.request().method() === 'POST';

// Sends BODY as the page does and returns the reply object the page got.
const sendFromPage = (body) => page.evaluate((b) => send(b), body);

test('an order typed into the page goes out as JSON and comes back shown', async () => {
  // The page is the program's answer to a GET.
  const served = await page.goto(pageUrl);
  assert.equal(served.headers()['content-type'], 'text/html');
  assert.equal(await page.title(), 'JSON order');
  for (const [id, value] of Object.entries(typed)) await page.locator(`#${id}`).fill(value);
  await shot('json-form-filled.png');
  const [response] = await Promise.all([
    page.waitForResponse(isOrderPost),
    page.getByRole('button', { name: 'Send order' }).click(),
  ]);

  // The request: one JSON object, numbers as numbers.
  const request = response.request();
  assert.equal(request.headers()['content-type'], 'application/json');
  assert.deepEqual(JSON.parse(request.postData()), {
    customer: typed.customer,
    ship_to: { city: typed.city, zip: typed.zip },
    items: [
      { product: typed.product1, qty: 2 },
      { product: typed.product2, qty: 12 },
    ],
    tags: ['gift', 'express'],
  });

  // The reply: the program's whole record, every value as text.
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'application/json; charset=utf-8');
  const want = {
    customer: typed.customer,
    ship_to: { city: typed.city, zip: typed.zip },
    items: [
      { product: typed.product1, qty: '2' },
      { product: typed.product2, qty: '12' },
    ],
    tags: ['gift', 'express'],
    totals: { line_count: '2', pieces: '14' },
    outcome: 'ok',
  };
  assert.deepEqual(await response.json(), want);
  assert.equal((await response.text()).at(-1), '\n', 'the object ends with a line feed');

  // The page shows it, markup characters as text.
  await page.locator('#reply').waitFor();
  assert.equal(await page.locator('#outcome').textContent(), 'ok');
  assert.equal(await page.locator('#http-status').textContent(), '200');
  assert.equal(await page.locator('#reply-customer').textContent(), typed.customer);
  assert.equal(await page.locator('#reply-city').textContent(), typed.city);
  const rows = await page.locator('#items tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
  );
  assert.deepEqual(rows, [
    ['1', typed.product1, '2'],
    ['2', typed.product2, '12'],
  ]);
  assert.equal(await page.locator('#items b').count(), 0, 'markup from a value became an element');
  assert.equal(await page.locator('#summary').textContent(), 'Lines: 2. Pieces: 14.');
  assert.deepEqual(await page.locator('#tags-shown li').allTextContents(), ['gift', 'express']);
  assert.equal(await page.locator('#content-type').textContent(), 'application/json; charset=utf-8');
  assert.equal(await page.locator('#error').textContent(), '');
  await shot('json-reply.png');
});

test('escapes in the body are decoded and the reply escapes what JSON needs', async () => {
  // Written by hand: \u escapes, a surrogate pair, control characters.
  const body =
    '{"customer":"Tab\\there \\"q\\" \\u00e9\\ud83d\\ude00",' +
    '"items":[{"product":"a\\nb\\\\c\\/d","qty":"3"}],"tags":["\\u20ac"]}';
  const order = await sendFromPage(body);
  assert.equal(order.customer, 'Tab\there "q" é😀');
  assert.deepEqual(order.items, [{ product: 'a\nb\\c/d', qty: '3' }]);
  assert.deepEqual(order.tags, ['€']);
  assert.equal(order.totals.pieces, '3');
  assert.equal(await page.locator('#reply-customer').textContent(), 'Tab\there "q" é😀');
});

test('a value longer than its field is cut, never inside a character', async () => {
  // The customer field holds 40 bytes: the 40th is the first byte of "é".
  const long = 'x'.repeat(39) + 'é';
  const order = await sendFromPage(JSON.stringify({ customer: long }));
  assert.equal(order.customer, 'x'.repeat(39));
  assert.equal(order.outcome, 'ok');
});

test('an order without a customer: its lines counted, the outcome says so', async () => {
  const order = await sendFromPage(JSON.stringify({ items: [{ product: 'pen', qty: 'two' }] }));
  assert.equal(order.outcome, 'no customer');
  assert.deepEqual(order.totals, { line_count: '1', pieces: '0' });
  assert.equal(await page.locator('#summary').textContent(), 'Lines: 1. Pieces: 0.');
});

test('a body that is not JSON fills no field, and the page still gets JSON', async () => {
  // A comma before the closing brace: refused at byte 18 (the brace).
  const order = await sendFromPage('{"customer":"Ann",}');
  assert.equal(order.outcome, 'not JSON');
  assert.equal(order.customer, '');
  assert.deepEqual(order.items, []);
  assert.equal(await page.locator('#outcome').textContent(), 'not JSON');
  assert.equal(await page.locator('#http-status').textContent(), '400');
  await shot('json-refused.png');
});

test('the page raised no error', () => {
  assert.deepEqual(pageErrors, []);
});
