// The planner page: the form, its figures from the planner's interface, and the pins.
// Every figure shown is a text the program made; the page only places it.
"use strict";

const TOKEN = new URLSearchParams(location.search).get("token") || "";
const PAGE = Array.from(crypto.getRandomValues(new Uint8Array(12)),
                        (b) => b.toString(16).padStart(2, "0")).join("");
const SERIES = ["bankroll", "sessions", "bankroll_goal"];
const GROUPS = [
  ["Strategy", ["target", "watch", "wait", "dummy_every", "dummy_type", "increment"]],
  ["Money", ["base_unit", "balance", "goal", "max_loss"]],
  ["Table", ["table", "chips"]],
  ["Sessions from a bankroll", SERIES],
];
const LABELS = {
  target: "Target", watch: "Watch list", wait: "Wait", dummy_every: "Dummy every",
  dummy_type: "Dummy type", increment: "Increment", base_unit: "Base unit",
  balance: "Balance", goal: "Goal", max_loss: "Max loss", table: "Table", chips: "Chips",
  bankroll: "Bankroll", sessions: "Sessions", bankroll_goal: "Bankroll goal",
};
const MAX_PINS = 12;
const DEBOUNCE_MS = 50;    // typing a number fast: one request for its last digit
const PROGRESS_MS = 300;   // a slow answer shows how far it has got after this long
// The alternatives (the flat bet, each chip) wait for the typing to pause: the engine
// hears a cancel only between its steps, a fifth of a second apart, and the next change's
// own figures would wait for that.
const PAUSE_MS = 250;

const $ = (id) => document.getElementById(id);
let fields = [];           // the planner's description of each field
let generation = 0;        // the change the page is answering
let inFlight = null;       // its AbortController
let timer = null;
let answer = null;         // {plan, series} of the current setting, when whole
let suggested = null;
let seriesSuggested = null;

function el(tag, text, attrs) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  return e;
}

function url(path, query) {
  const q = new URLSearchParams(query);
  q.set("token", TOKEN);
  q.set("page", PAGE);
  return `${path}?${q}`;
}

async function api(path, query, signal) {
  const response = await fetch(url(path, query), {signal, cache: "no-store"});
  return {status: response.status, body: await response.json()};
}

// -- the form ------------------------------------------------------------------------------

function buildForm(given) {
  const form = $("setting");
  const byName = Object.fromEntries(fields.map((f) => [f.name, f]));
  for (const [title, names] of GROUPS) {
    const set = el("fieldset");
    set.append(el("legend", title));
    for (const name of names) {
      const f = byName[name];
      const row = el("div", null, {class: "field"});
      const id = `field-${name}`;
      row.append(el("label", LABELS[name], {for: id}));
      let input;
      if (f.choices.length) {
        input = el("select", null, {id, name});
        for (const c of f.choices) input.append(el("option", c, {value: c}));
      } else {
        input = el("input", null, {id, name, type: "text", spellcheck: "false",
                                   placeholder: name === "bankroll" ? "none: no sessions"
                                                                    : f.default || "none"});
      }
      input.value = given.has(name) ? given.get(name) : (SERIES.includes(name) ? "" : f.default);
      input.setAttribute("aria-describedby", `help-${name} error-${name}`);
      row.append(input);
      row.append(el("p", f.help, {class: "help", id: `help-${name}`}));
      row.append(el("p", "", {class: "error", id: `error-${name}`}));
      set.append(row);
    }
    form.append(set);
  }
  form.addEventListener("input", () => later(DEBOUNCE_MS));
  form.addEventListener("change", () => later(0));
  form.addEventListener("submit", (e) => { e.preventDefault(); later(0); });
}

function value(name) {
  return $(`field-${name}`).value.trim();
}

// The setting as a query: the fields that differ from their defaults, by the interface's
// names; without a bankroll there is no series.
function query(withSeries) {
  const q = new URLSearchParams();
  for (const f of fields) {
    const series = SERIES.includes(f.name);
    if (series && (!withSeries || value("bankroll") === "")) continue;
    const v = value(f.name);
    if (v !== "" && (series || v !== f.default)) q.set(f.name, v);
  }
  return q.toString();
}

// A setting's query into the form; a query of the setting alone leaves the series be.
function setForm(text) {
  const q = new URLSearchParams(text);
  const withSeries = SERIES.some((name) => q.has(name));
  for (const f of fields) {
    const series = SERIES.includes(f.name);
    if (series && !withSeries) continue;
    $(`field-${f.name}`).value = q.has(f.name) ? q.get(f.name) : (series ? "" : f.default);
  }
}

function later(ms) {
  clearTimeout(timer);
  timer = setTimeout(update, ms);  // null again once it has fired
}

// -- asking and showing ----------------------------------------------------------------------

function showError(body) {
  const spot = body.field && $(`error-${body.field}`);
  if (spot) {
    spot.textContent = body.error;
    $(`field-${body.field}`).setAttribute("aria-invalid", "true");
    status("");
  } else {
    status(body.error);
  }
  $("figures").classList.add("stale");
  $("refused").hidden = true;
  answer = null;
  $("pin").disabled = true;
}

function clearErrors() {
  for (const f of fields) {
    $(`error-${f.name}`).textContent = "";
    $(`field-${f.name}`).removeAttribute("aria-invalid");
  }
}

function status(text) {
  $("status").textContent = text;
}

const STAGES = {
  building: (p) => `${p.done.toLocaleString("en")} states built`,
  factorising: (p) => `factorising, ${Math.floor(100 * p.done / Math.max(p.of, 1))}%`,
  solving: (p) => `solving, iteration ${p.done.toLocaleString("en")}`,
  sessions: (p) => `session ${p.done.toLocaleString("en")} of ${p.of.toLocaleString("en")}`,
  waiting: (p) => (p.done ? `waiting for ${p.done} computation${p.done === 1 ? "" : "s"} ahead`
                          : "starting"),
};

function watchProgress(mine, what) {
  let shown = false;
  const tick = async () => {
    if (mine !== generation || !inFlight) return;
    try {
      const {body} = await api("/api/progress", "");
      if (mine !== generation) return;
      const words = body.stage && (STAGES[body.stage] || ((p) => p.stage))(body);
      if (words) {
        status(`Working out ${what}: ${words}`);
        shown = true;
      }
    } catch (e) { /* the next tick asks again */ }
    progressTimer = setTimeout(tick, PROGRESS_MS);
  };
  let progressTimer = setTimeout(tick, PROGRESS_MS);
  return () => { clearTimeout(progressTimer); if (shown && mine === generation) status(""); };
}

async function ask(mine, signal, path, q, what) {
  const stop = watchProgress(mine, what);
  try {
    return await api(path, q, signal);
  } finally {
    stop();
  }
}

async function update() {
  timer = null;
  const mine = ++generation;
  if (inFlight) inFlight.abort();
  const control = new AbortController();
  inFlight = control;
  const full = query(true);
  const address = new URLSearchParams({token: TOKEN});
  history.replaceState(null, "", `?${address}${full ? "&" + full : ""}`);
  clearErrors();
  const setting = query(false);
  try {
    const plan = await ask(mine, control.signal, "/api/plan", setting, "the exact figures");
    if (mine !== generation || plan.status === 409) return;
    if (plan.status !== 200) return showError(plan.body);
    if (plan.body.refused) return showRefused(plan.body);
    let series = null;
    if (value("bankroll") !== "") {
      series = await ask(mine, control.signal, "/api/sessions", full, "the series");
      if (mine !== generation || series.status === 409) return;
      if (series.status !== 200) return showError(series.body);
    }
    showPlan(plan.body);
    showSeries(series && series.body);
    document.body.dataset.figures = String(mine);
    answer = {query: full, plan: plan.body,
              series: series && !series.body.refused ? series.body : null};
    $("pin").disabled = false;
    await new Promise((done) => setTimeout(done, PAUSE_MS));
    if (mine !== generation) return;
    const more = await ask(mine, control.signal, "/api/alternatives", setting,
                           "the flat bet and each chip");
    if (mine !== generation || more.status !== 200) return;
    showAlternatives(more.body);
  } catch (e) {
    if (e.name !== "AbortError" && mine === generation) {
      status(`The planner did not answer (${e.message}); is it still running?`);
    }
  } finally {
    if (mine === generation) {
      inFlight = null;
      document.body.dataset.answered = String(mine);
    }
  }
}

function showRefused(body) {
  $("figures").classList.add("stale");
  $("refused").hidden = false;
  $("refused-line").textContent = `This setting is ${body.refused}.`;
  suggested = body.suggested;
  $("use-suggested").hidden = !suggested;
  answer = null;
  $("pin").disabled = true;
}

function fill(root, shown) {
  for (const spot of root.querySelectorAll("[data-figure]")) {
    spot.textContent = shown[spot.dataset.figure] ?? "";
  }
}

function table(id, heads, rows) {
  const t = $(id);
  t.replaceChildren();
  const head = el("tr");
  for (const h of heads) head.append(el("th", h));
  t.append(head);
  for (const r of rows) {
    const tr = el("tr");
    for (const c of r) tr.append(c instanceof Node ? wrap(c) : el("td", c));
    t.append(tr);
  }
}

function wrap(node) {
  const td = el("td");
  td.append(node);
  return td;
}

// Our own chart code's SVG, as the program writes it to its files.
function chart(id, svg) {
  $(id).innerHTML = svg;
}

function showPlan(p) {
  $("refused").hidden = true;
  $("figures").hidden = false;
  $("figures").classList.remove("stale");
  $("setting-text").textContent = `Your setting: ${p.setting}.`;
  fill($("figures"), p.shown);
  $("losses").textContent = p.shown.losses ? `When a run loses, it loses ${p.shown.losses}.` : "";
  chart("final-chart", p.chart);
  table("ladder", ["losses", "stake", "placed", "chips", "running loss"],
        p.ladder.steps.map((s) => [String(s.losses), s.shown.stake,
                                   s.placed === s.stake ? "" : s.shown.placed, s.chips,
                                   s.shown.running_loss]));
  $("ladder-words").textContent = p.ladder.words.join(" ");
  for (const id of ["flat", "chips"]) $(id).replaceChildren();
  $("best-chip").textContent = "";
}

function showSeries(s) {
  $("series").hidden = !s;
  if (!s) return;
  $("use-series").hidden = !s.suggested;
  seriesSuggested = s.suggested;
  if (s.refused) {
    $("series-text").textContent = `The series: ${s.refused}.`;
    $("series-table").replaceChildren();
    $("fan-chart").replaceChildren();
    return;
  }
  const goal = s.bankroll_goal !== null;
  const heads = ["session", "playing", "ruined"].concat(goal ? ["at goal"] : [],
                                                        ["mean bankroll", "5%", "median", "95%"]);
  table("series-table", heads, s.shown_sessions.map((n) => {
    const [playing, ruined, atGoal, ...money] = s.shown.rows[String(n)];
    return [n.toLocaleString("en"), playing, ruined, ...(goal ? [atGoal] : []), ...money];
  }));
  $("series-text").textContent =
    `Each session's result is ${s.shown.result_mean} expected; sessions played: ` +
    `${s.shown.expected_played} of ${s.sessions.length.toLocaleString("en")} expected; ` +
    `until the series ends, playing on: ${s.shown.until_end}.`;
  chart("fan-chart", s.chart);
}

function showAlternatives(a) {
  const mine = answer && answer.plan.shown;
  if (a.flat && mine) {
    table("flat", ["", "success", "spins per run", "loss per run"],
          [["your setting", mine.success_rate, mine.spins, mine.loss],
           [`flat bet on ${a.flat_target}`, a.flat.shown.success_rate, a.flat.shown.spins,
            a.flat.shown.loss]]);
  } else {
    table("flat", [""], [[`Not worked out (${a.flat_reason})`]]);
  }
  table("chips", ["chip", "success", "spins per run", "loss per run"],
        a.chips.map((c) => c.reason ? [String(c.chip), "-", c.reason, ""]
                                    : [String(c.chip), c.shown.success_rate, c.shown.spins,
                                       c.shown.loss]));
  const best = a.chips.find((c) => c.chip === a.best);
  $("best-chip").textContent = best ?
    `Best base unit for your setting: ${best.chip} (${best.shown.success_rate})` : "";
}

// -- pins --------------------------------------------------------------------------------

let pins = JSON.parse(sessionStorage.getItem("tidewell-pins") || "[]");

function savePins() {
  sessionStorage.setItem("tidewell-pins", JSON.stringify(pins));
}

function pin() {
  if (!answer) return;
  if (pins.length >= MAX_PINS) {
    $("pin-note").textContent = `${MAX_PINS} settings at most: remove one first.`;
    return;
  }
  const p = answer.plan, s = answer.series;
  const last = s && s.sessions[s.sessions.length - 1];
  const withGoal = s && s.bankroll_goal !== null;
  pins.push({
    query: answer.query,
    figures: {success_rate: p.success_rate, loss: p.loss, spins: p.spins,
              goal_reached: withGoal ? last.goal_reached : null,
              playing: last ? last.playing : null},
    shown: {success_rate: p.shown.success_rate, loss: p.shown.loss,
            loss_real: p.shown.loss_real, loss_dummies: p.shown.loss_dummies,
            spins: p.shown.spins, goal_reached: withGoal ? s.shown.goal_reached : "",
            playing: s ? s.shown.playing : ""},
  });
  $("pin-note").textContent = "";
  savePins();
  showPins();
}

// Higher is better, but for the loss; a pin without the figure goes last.
function sortedPins(aim) {
  const sign = aim === "loss" ? 1 : -1;
  return pins.map((p, i) => [p, i]).sort(([a, i], [b, j]) => {
    const x = a.figures[aim], y = b.figures[aim];
    if (x === null && y === null) return i - j;
    if (x === null) return 1;
    if (y === null) return -1;
    return sign * (x - y) || i - j;
  });
}

function showPins() {
  const aim = $("aim").value;
  const values = pins.map((p) => new URLSearchParams(p.query));
  // The fields in which the pinned settings differ, as compare shows the varied options.
  const varied = fields.map((f) => f.name).filter((name) =>
    new Set(values.map((q) => q.get(name) ?? "")).size > 1);
  const heads = ["#"].concat(varied.map((n) => LABELS[n].toLowerCase()),
                             ["success", "loss per run", "real", "dummies", "spins",
                              "at bankroll goal", "still playing", ""]);
  const rows = sortedPins(aim).map(([p, i], rank) => {
    const q = new URLSearchParams(p.query);
    const open = el("button", "open", {type: "button", "data-pin": String(i)});
    open.addEventListener("click", () => { setForm(p.query); later(0); });
    const drop = el("button", "remove", {type: "button", "data-unpin": String(i)});
    drop.addEventListener("click", () => { pins.splice(i, 1); savePins(); showPins(); });
    const both = el("span");
    both.append(open, " ", drop);
    return [String(rank + 1)].concat(
      varied.map((n) => q.get(n) ?? fields.find((f) => f.name === n).default ?? ""),
      [p.shown.success_rate, p.shown.loss, p.shown.loss_real, p.shown.loss_dummies,
       p.shown.spins, p.shown.goal_reached || "-", p.shown.playing || "-", both]);
  });
  if (pins.length) {
    table("pinned", heads, rows);
  } else {
    $("pinned").replaceChildren();
  }
}

// -- start ----------------------------------------------------------------------------------

async function start() {
  const given = new URLSearchParams(location.search);
  try {
    const {body} = await api("/api/fields", "");
    const shown = new Set(GROUPS.flatMap(([, names]) => names));
    fields = body.fields.filter((f) => shown.has(f.name));
  } catch (e) {
    status(`The planner did not answer (${e.message}); is it still running?`);
    return;
  }
  buildForm(given);
  $("pin").addEventListener("click", pin);
  $("pin").disabled = true;
  $("aim").addEventListener("change", showPins);
  $("use-suggested").addEventListener("click", () => { setForm(suggested); later(0); });
  $("use-series").addEventListener("click", () => { setForm(seriesSuggested); later(0); });
  showPins();
  update();
}

start();
