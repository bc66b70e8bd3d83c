// The explorer's page: a card per open node with its panel as the server
// describes it (the module's own panel, through the host's panel service),
// the preview and lobe plot redrawn after each edit, and the saved blocks.
// Everything the page shows of a control comes from the server's answers,
// but for what the user has set since the answer was asked for.
"use strict";

const cards = new Map(); // instance id -> card

// Work under way: requests, edits waiting and redraws. The body carries the
// count (data-pending) and the number of edits the user has made
// (data-edits), so that whoever drives the page can tell when it has caught
// up with the user.
const activity = {
  pending: 0,
  edits: 0,
  async during(work) {
    this.change(1);
    try {
      return await work();
    } finally {
      this.change(-1);
    }
  },
  change(by) {
    this.pending += by;
    document.body.dataset.pending = String(this.pending);
  },
  edited() {
    document.body.dataset.edits = String(++this.edits);
  },
};

// --- the JSON interface -------------------------------------------------------

function call(method, path, body, type) {
  return activity.during(async () => {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.body = type ? body : JSON.stringify(body);
      init.headers["Content-Type"] = type || "application/json";
    }
    const res = await fetch(path, init);
    const text = res.headers.get("Content-Type")?.startsWith("application/json") ? await res.json() : null;
    if (!res.ok) throw new Error(text?.error || `${method} ${path}: HTTP ${res.status}`);
    return text;
  });
}

// FNV-1a over the bytes: the page marks each image with it, so that a
// change of picture can be told from a new copy of the same one.
function digest(bytes) {
  let h = 0x811c9dc5;
  for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return h.toString(16).padStart(8, "0");
}

// A GET whose answer is shown only if no later one for the same place has
// been shown already, and never one of an older edit count (X-Qel-Version)
// than what is there: an image or saved blocks of settings the node has
// since left never replace newer ones. Answers the response and its bytes,
// or null when it came too late.
const fetched = new WeakMap(); // element -> {asked, shown, version}
function fetchFor(target, path) {
  return activity.during(async () => {
    const mark = fetched.get(target) || { asked: 0, shown: 0, version: -1 };
    fetched.set(target, mark);
    const ticket = ++mark.asked;
    const res = await fetch(path, { cache: "no-store" });
    if (!res.ok) {
      const answer = await res.json().catch(() => ({}));
      throw new Error(answer.error || `${path}: HTTP ${res.status}`);
    }
    const bytes = new Uint8Array(await res.arrayBuffer());
    const header = res.headers.get("X-Qel-Version");
    const version = header === null ? NaN : Number(header);
    if (ticket < mark.shown || version < mark.version) return null;
    mark.shown = ticket;
    if (!Number.isNaN(version)) mark.version = version;
    return { res, bytes };
  });
}

async function loadImage(img, path) {
  const got = await fetchFor(img, path);
  if (!got) return;
  const old = img.src;
  img.src = URL.createObjectURL(new Blob([got.bytes], { type: "image/png" }));
  if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  img.dataset.digest = digest(got.bytes);
  img.dataset.version = got.res.headers.get("X-Qel-Version") || "";
}

async function loadText(pre, path) {
  const got = await fetchFor(pre, path);
  if (got) pre.textContent = new TextDecoder().decode(got.bytes);
}

// Edits go out one at a time; while one is under way only the newest edit
// of each key waits, in the order the user last touched them, so a dragged
// slider never falls behind and the server takes the edits in the user's
// order. `idle` runs when the last edit is answered.
class EditQueue {
  constructor(idle) {
    this.idle = idle;
    this.pending = new Map(); // key -> the newest edit not yet sent (an async function)
    this.busy = false;
  }

  // Whether an edit is under way or waiting.
  active() {
    return this.busy || this.pending.size > 0;
  }

  push(key, send) {
    this.pending.delete(key);
    this.pending.set(key, send);
    if (!this.busy) activity.during(() => this.next());
  }

  async next() {
    this.busy = true;
    while (this.pending.size > 0) {
      const [key, send] = this.pending.entries().next().value;
      this.pending.delete(key);
      await send();
    }
    this.busy = false;
    this.idle();
  }
}

// Which answers may still show what a control holds. Each edit the user
// makes is numbered; a request notes, as it goes out, the newest edit of
// each control whose answer had come back (the server held it by then), and
// the edit it carries. An answer is shown for a control only if the user
// has not edited it since: an answer that was under way while the user kept
// going would put back a value the user has already left, and the next step
// (an arrow key, a click on a box) would start from there again.
class EditClock {
  constructor() {
    this.count = 0;
    this.made = new Map(); // key -> the number of its newest edit
    this.held = new Map(); // key -> the newest of its edits the server has answered
  }

  edit(key) {
    activity.edited();
    const n = ++this.count;
    this.made.set(key, n);
    return n;
  }

  // What a request going out now reflects; `key` and `n`: the edit it carries.
  note(key, n) {
    const seen = new Map(this.held);
    if (key !== undefined) seen.set(key, n);
    return seen;
  }

  // What an edit that replaces every control's value (saved blocks loaded, the
  // lights reset) reflects: every edit made before it.
  noteAll() {
    return new Map(this.made);
  }

  answered(seen) {
    for (const [key, n] of seen) if ((this.held.get(key) ?? 0) < n) this.held.set(key, n);
  }

  current(seen, key) {
    return (this.made.get(key) ?? 0) <= (seen.get(key) ?? 0);
  }
}

// Fields the user is typing into: answers leave their text alone until it
// is committed (Enter, or leaving a changed field) or given up (leaving it
// as it was), and `left` then shows the newest answer that still holds.
const typing = new WeakSet();
function typedField(input, commit, left) {
  input.addEventListener("input", () => typing.add(input));
  input.addEventListener("change", () => {
    typing.delete(input);
    commit();
  });
  input.addEventListener("blur", () => {
    if (!typing.delete(input)) return;
    left();
  });
}

// --- controls -------------------------------------------------------------------

const percent = (x) => Math.round(x * 1e6) / 1e4; // stored 0.35 -> 35
const clamp01 = (x) => Math.min(1, Math.max(0, x));
const toHex = (rgb) =>
  "#" + rgb.map((c) => Math.round(clamp01(c) * 255).toString(16).padStart(2, "0")).join("");
const fromHex = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

// The editor of one control by its kind. `on.send(value)` makes an edit,
// `on.left()` is called when a field is left with its typing given up,
// `on.labelOf(id)` names a control. Answers the row and `update(control, current)`, which
// shows a control's JSON in it: its value only when `current` (the user has
// not edited it since the answer was asked for) and it is not being typed
// into, the rest always.
function controlRow(c, on) {
  const row = element("div", { className: "row" });
  row.dataset.control = c.id;
  row.dataset.kind = c.kind;
  row.dataset.label = c.label;
  row.dataset.address = c.address ?? c.label;
  const label = element("label", { className: "label", textContent: c.label });
  // A label that several controls share says which one this is: the group
  // it stands in on the panel, or else its number.
  if (c.address && c.address !== c.label)
    label.append(" ", element("span", { className: "group", textContent: c.group ?? `#${c.address.split("#").pop()}` }));
  if (on.tip) label.title = on.tip;
  const value = element("div", { className: "value" });
  const shown = element("span", { className: "shown" });
  row.append(label, value, shown);
  const inputs = [];
  let show;
  const add = (input) => {
    input.classList.add("control-input");
    inputs.push(input);
    value.append(input);
    return input;
  };
  const ranged = c.min !== null && c.max !== null;
  switch (c.kind) {
    case "color-env": {
      const pick = add(element("input", { type: "color" }));
      pick.addEventListener("input", () => on.send(fromHex(pick.value)));
      show = (v) => { if (Array.isArray(v.value)) pick.value = toHex(v.value); };
      break;
    }
    case "percent-env":
    case "float":
    case "integer": {
      const isPercent = c.kind === "percent-env";
      const scale = isPercent ? percent : (x) => x;
      const unscale = isPercent ? (x) => x / 100 : (x) => x;
      const step = c.kind === "integer" ? 1 : isPercent ? 1 : ranged ? (c.max - c.min) / 100 : 0.01;
      let slider = null;
      const number = element("input", { type: "number", step });
      if (ranged) {
        slider = add(element("input", { type: "range", min: scale(c.min), max: scale(c.max), step }));
        slider.addEventListener("input", () => {
          // The field says where the slider is until the answer does.
          if (!typing.has(number)) number.value = slider.value;
          on.send(unscale(Number(slider.value)));
        });
        Object.assign(number, { min: scale(c.min), max: scale(c.max) });
      }
      add(number);
      typedField(number, () => {
        if (number.value === "") return;
        if (slider) slider.value = number.value;
        on.send(c.kind === "integer" ? Math.round(Number(number.value)) : unscale(Number(number.value)));
      }, on.left);
      if (isPercent) value.append(element("span", { textContent: "%" }));
      show = (v) => {
        if (typeof v.value !== "number") return;
        if (!typing.has(number)) number.value = scale(v.value);
        if (slider) slider.value = scale(v.value);
      };
      break;
    }
    case "iChoice": {
      const select = add(element("select"));
      c.choices.forEach((label, i) => select.append(element("option", { value: String(i), textContent: label })));
      select.addEventListener("change", () => on.send(Number(select.value)));
      show = (v) => { if (typeof v.value === "number") select.value = String(v.value); };
      break;
    }
    case "iBoolean": {
      const box = add(element("input", { type: "checkbox" }));
      box.addEventListener("change", () => on.send(box.checked));
      show = (v) => { box.checked = v.value !== 0 && v.value !== null; };
      break;
    }
    case "string": {
      const text = add(element("input", { type: "text", spellcheck: false }));
      typedField(text, () => on.send(text.value), on.left);
      show = (v) => { if (!typing.has(text)) text.value = v.value ?? ""; };
      break;
    }
    default: {
      // Information lines and kinds the host cannot edit: the text only.
      row.classList.add("info");
      const info = element("span", { className: "info-text" });
      value.append(info);
      show = (v) => { info.textContent = v.text; };
    }
  }
  const update = (v, current) => {
    if (current) {
      show(v);
      shown.textContent = v.kind === "sInfo" ? "" : v.text;
      shown.title = v.text;
    }
    row.classList.toggle("unavailable", !v.available);
    for (const input of inputs) input.disabled = !v.available || !v.editable || v.value === null;
    row.title = v.available ? "" : "unavailable while " + v.enabledBy.map(on.labelOf).join(" or ") + " is 0";
  };
  return { row, update };
}

// --- what each control does ------------------------------------------------------

// One line per control from the nodes' document (docs/nodes.md, which the
// server sends as /nodes.md), so that the page and the document cannot
// disagree: node -> (label, or LABEL#N for a label several controls share
// -> the line).
const tips = new Map();

// Markdown's inline marks left out, and a leading "Lambert only: " (the
// card already names its node).
const plainText = (text) => text.replace(/[`*]/g, "").replace(/^[\w ]+ only(: |, )/, "").trim();

// Each table of controls belongs to the "##" section it stands in; the
// section's nodes are its own heading and the "###" headings under it. A
// row's control cell may name several controls ("NL Offset, NL Scale") and
// tell two of one label apart ("Linear (first)"); "(information)" is the
// control without a label.
function parseTips(markdown) {
  const sections = [];
  let section = null;
  for (const line of markdown.split("\n")) {
    const heading = /^(#{2,3})\s+(.*\S)\s*$/.exec(line);
    if (heading) {
      if (heading[1] === "##") sections.push((section = { nodes: [heading[2]], rows: [] }));
      else if (section) section.nodes.push(heading[2]);
    } else if (section && line.startsWith("|")) {
      section.rows.push(line.split("|").slice(1, -1).map((cell) => cell.trim()));
    }
  }
  const ordinals = { first: 1, second: 2, third: 3 };
  for (const { nodes, rows } of sections) {
    const [head, , ...body] = rows;
    if (!head) continue;
    const column = (name) => head.findIndex((cell) => cell.toLowerCase() === name);
    const control = column("control"), what = column("what it does"), dflt = column("default");
    if (control < 0 || what < 0) continue;
    const lines = new Map();
    for (const cells of body) {
      if (!cells[what]) continue;
      // A row of several controls gives each its own default ("0.25, 0").
      const names = cells[control].split(/,\s*/);
      const whole = dflt >= 0 ? cells[dflt] : "";
      const defaults = names.length > 1 && whole.split(/,\s*/).length === names.length ? whole.split(/,\s*/) : null;
      names.forEach((name, i) => {
        const given = defaults ? defaults[i] : whole;
        const text = plainText(cells[what]) + (given ? ` (default ${plainText(given)})` : "");
        const marked = /^(.*?)\s*\((\w+)\)$/.exec(name);
        if (!marked) lines.set(name, text);
        else if (marked[2] === "information") lines.set(marked[1], text);
        else if (ordinals[marked[2]]) lines.set(`${marked[1]}#${ordinals[marked[2]]}`, text);
      });
    }
    for (const node of nodes) tips.set(node, lines);
  }
}

async function loadTips() {
  try {
    const res = await fetch("/nodes.md");
    if (res.ok) parseTips(await res.text());
  } catch (e) {
    // Without the document the controls go without their lines.
  }
}

// --- one node's card ------------------------------------------------------------

class Card {
  constructor(instance) {
    this.id = instance.id;
    this.node = instance.node;
    this.root = document.getElementById("card-template").content.firstElementChild.cloneNode(true);
    this.root.dataset.instance = instance.id;
    this.root.dataset.node = instance.node;
    this.$ = (selector) => this.root.querySelector(selector);
    this.$(".card-title").append(instance.node, element("span", { className: "hint", textContent: ` #${instance.id}` }));
    this.rows = new Map();
    this.edits = new EditQueue(() => this.redraw());
    this.clock = new EditClock();
    this.version = -1; // of the newest panel shown
    this.last = null; // the newest answer shown, and what it reflects
    this.drawing = false;
    this.drawAgain = false;
    this.$(".close").addEventListener("click", () => this.close());
    this.$(".download").addEventListener("click", () => this.download());
    this.$(".load-file").addEventListener("change", (e) => this.load(e.target));
    this.build(instance.panel);
    this.show(instance, this.clock.note());
    document.getElementById("nodes").append(this.root);
    this.redraw();
  }

  status(text, error = false) {
    const line = this.$(".status");
    line.textContent = text;
    line.classList.toggle("error", error);
  }

  // The panel's rows in panel order, a frame round each layout group and a
  // line after each control with a divider.
  build(panel) {
    const form = this.$(".panel");
    form.replaceChildren();
    let frame = null, frameGroup = null;
    const labels = new Map(panel.controls.map((c) => [c.id, c.label || c.id]));
    const labelOf = (id) => labels.get(id) || id;
    const tipsOf = tips.get(this.node);
    for (const c of panel.controls) {
      const tip = tipsOf?.get(c.address ?? c.label) ?? tipsOf?.get(c.label);
      const on = { send: (value) => this.edit(c.id, value), left: () => this.showAgain(), labelOf, tip };
      const { row, update } = controlRow(c, on);
      this.rows.set(c.id, update);
      if (c.layoutGroup !== null) {
        if (frameGroup !== c.layoutGroup) {
          frame = element("div", { className: "layout" });
          frameGroup = c.layoutGroup;
          form.append(frame);
        }
        frame.append(row);
      } else {
        frame = frameGroup = null;
        form.append(row);
      }
      if (c.dividerAfter) {
        form.append(element("hr", { className: "divider" }));
        frame = frameGroup = null;
      }
    }
    form.addEventListener("submit", (e) => e.preventDefault());
  }

  // An answer with `version` and `panel`, asked for when the edits `seen`
  // were what the server held. One of an older version than the panel
  // shown is dropped; the others show every control but those the user has
  // edited since it was asked for.
  show(answer, seen) {
    if (answer.version < this.version) return;
    this.version = answer.version;
    this.last = { panel: answer.panel, seen };
    for (const c of answer.panel.controls) this.rows.get(c.id)?.(c, this.clock.current(seen, c.id));
  }

  // A field was left without an edit: it shows the newest answer again.
  showAgain() {
    if (this.last) this.show({ version: this.version, panel: this.last.panel }, this.last.seen);
  }

  edit(id, value) {
    const n = this.clock.edit(id);
    this.edits.push(id, () => this.send(id, value, n));
  }

  // One edit, the `n`th of the card.
  async send(id, value, n) {
    const seen = this.clock.note(id, n);
    try {
      const answer = await call("PUT", `/api/instances/${this.id}/controls/${id}`, { value });
      this.clock.answered(seen);
      this.show(answer, seen);
      const notice = answer.updates.length ? "; the node told the host it changed" : "; the host was not told of the change";
      this.status(answer.message + notice);
    } catch (e) {
      this.clock.answered(seen);
      this.status(e.message, true);
      // The panel shows again what the node holds, not what was refused.
      await this.refreshPanel().catch(() => {});
    }
  }

  async refreshPanel() {
    const seen = this.clock.note();
    this.show(await call("GET", `/api/instances/${this.id}/panel`), seen);
  }

  // The preview, the plot, the saved blocks and the panel (whose Shadow
  // information line a render changes), drawn again until they show the
  // newest settings.
  redraw() {
    if (this.drawing) {
      this.drawAgain = true;
      return;
    }
    this.drawing = true;
    activity.during(async () => {
      do {
        this.drawAgain = false;
        try {
          await loadImage(this.$(".preview"), `/api/instances/${this.id}/preview.png`);
          await loadImage(this.$(".plot"), `/api/instances/${this.id}/plot.png?width=320&height=240`);
          await loadText(this.$(".blocks"), `/api/instances/${this.id}/state`);
          if (!this.edits.active()) await this.refreshPanel();
        } catch (e) {
          this.status(e.message, true);
        }
      } while (this.drawAgain);
      this.drawing = false;
      this.root.dataset.drawn = String(Date.now());
    });
  }

  download() {
    const blob = new Blob([this.$(".blocks").textContent], { type: "text/plain" });
    const a = element("a", { href: URL.createObjectURL(blob), download: this.node.replace(/\W+/g, "_") + ".blocks.txt" });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  // Saved blocks from a file: an edit of every control, in turn with the
  // others, so that what the user set after choosing the file stays.
  async load(input) {
    const file = input.files[0];
    input.value = "";
    if (!file) return;
    let bytes;
    try {
      bytes = await file.arrayBuffer();
    } catch (e) {
      this.status(`${file.name}: ${e.message}`, true);
      return;
    }
    activity.edited();
    const seen = this.clock.noteAll();
    this.edits.push(Symbol("load"), async () => {
      try {
        const answer = await call("PUT", `/api/instances/${this.id}/state`, bytes, "application/octet-stream");
        this.clock.answered(seen);
        this.show(answer, seen);
        this.status(`loaded ${file.name}`);
      } catch (e) {
        this.status(`${file.name}: ${e.message}`, true);
      }
    });
  }

  async close() {
    try {
      await call("DELETE", `/api/instances/${this.id}`);
    } catch (e) {
      // Already let go by the server: the card goes all the same.
    }
    cards.delete(this.id);
    this.root.remove();
    updateEmpty();
  }
}

function updateEmpty() {
  document.getElementById("empty").hidden = cards.size > 0;
}

async function openNode(node) {
  try {
    const instance = await call("POST", "/api/instances", { node });
    cards.set(instance.id, new Card(instance));
    updateEmpty();
  } catch (e) {
    alert(e.message);
  }
}

// --- the node chooser -----------------------------------------------------------

function buildChooser(nodes) {
  const groups = new Map();
  for (const n of nodes) {
    if (!groups.has(n.group)) groups.set(n.group, []);
    groups.get(n.group).push(n);
  }
  const box = document.getElementById("groups");
  for (const name of [...groups.keys()].sort()) {
    const group = element("div", { className: "group" }, element("h3", { textContent: name || "Other" }));
    group.dataset.group = name;
    for (const n of groups.get(name)) {
      const button = element("button", { type: "button", textContent: n.node, title: n.server });
      button.dataset.node = n.node;
      button.addEventListener("click", () => openNode(n.node));
      group.append(button);
    }
    box.append(group);
  }
}

// --- the preview's lights -------------------------------------------------------

function rigStatus(text, error = false) {
  const line = document.getElementById("rig-status");
  line.textContent = text;
  line.classList.toggle("error", error);
}

const rigEdits = new EditQueue(() => { for (const card of cards.values()) card.redraw(); });
const rigClock = new EditClock(); // keys "LIGHT:FIELD"
let rigShown = { version: -1, rig: null, seen: new Map() };

async function sendRig(edit, seen) {
  try {
    const rig = await call("PUT", "/api/rig", edit);
    rigClock.answered(seen);
    showRig(rig, seen);
    rigStatus("");
  } catch (e) {
    rigClock.answered(seen);
    rigStatus(e.message, true);
    await call("GET", "/api/rig").then((rig) => showRig(rig, rigClock.note()), () => {});
  }
}

// An edit of one light's field.
function editRig(name, field, value) {
  const key = `${name}:${field}`;
  const n = rigClock.edit(key);
  rigEdits.push(key, () => sendRig({ lights: [{ name, [field]: value }] }, rigClock.note(key, n)));
}

// A reset replaces every waiting edit.
function resetRig() {
  rigEdits.pending.clear();
  activity.edited();
  const seen = rigClock.noteAll();
  rigEdits.push("reset", () => sendRig({ reset: true }, seen));
}

// Where a light stands seen from the ball, in degrees: round the vertical
// axis (0 in front, toward the camera) and above the floor's plane.
const radians = Math.PI / 180;
function standing(direction) {
  const [x, y, z] = direction.map((c) => -c);
  return [Math.atan2(x, -z) / radians, Math.asin(Math.max(-1, Math.min(1, y))) / radians];
}
function shining(around, height) {
  const a = around * radians, h = height * radians;
  return [-Math.cos(h) * Math.sin(a), -Math.sin(h), Math.cos(h) * Math.cos(a)];
}

const rigFields = new Map(); // light name -> its inputs

function buildRig(rig) {
  const box = document.getElementById("lights");
  box.replaceChildren();
  for (const light of rig.lights) {
    const on = element("input", { type: "checkbox", className: "light-on" });
    const color = element("input", { type: "color", className: "light-color" });
    const intensity = element("input", { type: "number", min: 0, max: 1000, step: 0.5, className: "light-intensity" });
    const direction = [0, 1, 2].map(() => element("input", { type: "number", step: 0.05, className: "light-direction" }));
    const around = element("input", { type: "range", min: -180, max: 180, step: 1, className: "light-around" });
    const height = element("input", { type: "range", min: -89, max: 89, step: 1, className: "light-height" });
    const send = (field, value) => editRig(light.name, field, value);
    const left = () => { if (rigShown.rig) showRig(rigShown.rig, rigShown.seen); };
    on.addEventListener("change", () => send("active", on.checked));
    color.addEventListener("input", () => send("color", fromHex(color.value)));
    typedField(intensity, () => send("intensity", Number(intensity.value)), left);
    for (const d of direction)
      typedField(d, () => send("direction", direction.map((x) => Number(x.value))), left);
    for (const slider of [around, height])
      slider.addEventListener("input", () => send("direction", shining(Number(around.value), Number(height.value))));
    const row = element("div", { className: "light" },
      element("label", {}, on, element("span", { className: "name", textContent: light.name }),
              element("span", { className: "hint", textContent: light.kind })),
      element("label", {}, "colour", color, "intensity", intensity),
      element("label", { title: "where the light stands, round the ball" }, "around", around),
      element("label", { title: "where the light stands, above the floor" }, "height", height),
      element("label", { title: "the direction the light shines in" }, "shines", ...direction));
    row.dataset.light = light.name;
    box.append(row);
    rigFields.set(light.name, { on, color, intensity, direction, around, height });
  }
  showRig(rig, rigClock.note());
}

// The rig as an answer that was asked for when the edits `seen` were what
// the server held: dropped if older than the rig shown, and showing no field
// the user has edited since, nor one being typed into.
function showRig(rig, seen) {
  if (rig.version < rigShown.version) return;
  rigShown = { version: rig.version, rig, seen };
  for (const light of rig.lights) {
    const f = rigFields.get(light.name);
    if (!f) continue;
    const current = (field) => rigClock.current(seen, `${light.name}:${field}`);
    const put = (input, value) => { if (!typing.has(input)) input.value = value; };
    if (current("active")) f.on.checked = light.active;
    if (current("color")) f.color.value = toHex(light.color);
    if (current("intensity")) put(f.intensity, light.intensity);
    if (!current("direction")) continue;
    light.direction.forEach((x, i) => put(f.direction[i], Math.round(x * 1000) / 1000));
    // A slider being dragged keeps its place; the others follow the rig.
    const [around, height] = standing(light.direction);
    if (document.activeElement !== f.around) f.around.value = Math.round(around);
    if (document.activeElement !== f.height) f.height.value = Math.round(height);
  }
}

// --- start ----------------------------------------------------------------------

async function start() {
  document.getElementById("rig-reset").addEventListener("click", resetRig);
  try {
    await activity.during(loadTips);
    buildChooser((await call("GET", "/api/nodes")).nodes);
    buildRig(await call("GET", "/api/rig"));
    for (const instance of (await call("GET", "/api/instances")).instances)
      cards.set(instance.id, new Card(instance));
    updateEmpty();
    document.body.dataset.ready = "yes";
  } catch (e) {
    rigStatus(e.message, true);
  }
}

// While the page is open its nodes are in use: the server lets go only of
// nodes no page has asked about for a long while.
setInterval(() => {
  for (const card of cards.values()) call("GET", `/api/instances/${card.id}`).catch((e) => card.status(e.message, true));
}, 60 * 1000);

start();
