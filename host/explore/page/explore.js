// The explorer's page: a card per open node with its panel as the server
// describes it (the module's own panel, through the host's panel service),
// the preview and lobe plot redrawn after each edit, and the saved blocks.
// Everything the page shows of a control comes from the server's answer.
"use strict";

const cards = new Map(); // instance id -> card

// --- the JSON interface -------------------------------------------------------

async function call(method, path, body, type) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.body = type ? body : JSON.stringify(body);
    init.headers["Content-Type"] = type || "application/json";
  }
  const res = await fetch(path, init);
  const text = res.headers.get("Content-Type")?.startsWith("application/json") ? await res.json() : null;
  if (!res.ok) throw new Error(text?.error || `${method} ${path}: HTTP ${res.status}`);
  return text;
}

// FNV-1a over the bytes: the page marks each image with it, so that a
// change of picture can be told from a new copy of the same one.
function digest(bytes) {
  let h = 0x811c9dc5;
  for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return h.toString(16).padStart(8, "0");
}

async function loadImage(img, path) {
  const res = await fetch(path, { cache: "no-store" });
  if (!res.ok) {
    const answer = await res.json().catch(() => ({}));
    throw new Error(answer.error || `${path}: HTTP ${res.status}`);
  }
  const bytes = new Uint8Array(await res.arrayBuffer());
  const old = img.src;
  img.src = URL.createObjectURL(new Blob([bytes], { type: "image/png" }));
  if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  img.dataset.digest = digest(bytes);
  img.dataset.version = res.headers.get("X-Qel-Version") || "";
}

// Edits go out one at a time; while one is under way only the newest value
// of each key waits, so a dragged slider never falls behind and answers
// never arrive out of order. `idle` runs when the last edit is answered.
class EditQueue {
  constructor(send, idle) {
    this.send = send;
    this.idle = idle;
    this.pending = new Map(); // key -> the newest value not yet sent
    this.busy = false;
  }

  // Whether an edit is under way or waiting.
  active() {
    return this.busy || this.pending.size > 0;
  }

  // Whether a newer value of `key` waits: an answer about it is already old.
  waiting(key) {
    return this.pending.has(key);
  }

  push(key, value) {
    this.pending.set(key, value);
    if (!this.busy) this.next();
  }

  async next() {
    this.busy = true;
    while (this.pending.size > 0) {
      const [key, value] = this.pending.entries().next().value;
      this.pending.delete(key);
      await this.send(key, value);
    }
    this.busy = false;
    this.idle();
  }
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

// The editor of one control by its kind; `send(value)` makes an edit.
// Answers the row and a function that shows a control's JSON in it.
function controlRow(c, send, labelOf) {
  const row = element("div", { className: "row" });
  row.dataset.control = c.id;
  row.dataset.kind = c.kind;
  const label = element("label", { className: "label", textContent: c.label });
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
      pick.addEventListener("input", () => send(fromHex(pick.value)));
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
      if (ranged) {
        slider = add(element("input", { type: "range", min: scale(c.min), max: scale(c.max), step }));
        slider.addEventListener("input", () => send(unscale(Number(slider.value))));
      }
      const number = add(element("input", { type: "number", step }));
      if (ranged) Object.assign(number, { min: scale(c.min), max: scale(c.max) });
      number.addEventListener("change", () => {
        if (number.value !== "") send(c.kind === "integer" ? Math.round(Number(number.value)) : unscale(Number(number.value)));
      });
      if (isPercent) value.append(element("span", { textContent: "%" }));
      show = (v, editing) => {
        if (typeof v.value !== "number") return;
        if (!editing || document.activeElement !== number) number.value = scale(v.value);
        if (slider && (!editing || document.activeElement !== slider)) slider.value = scale(v.value);
      };
      break;
    }
    case "iChoice": {
      const select = add(element("select"));
      c.choices.forEach((label, i) => select.append(element("option", { value: String(i), textContent: label })));
      select.addEventListener("change", () => send(Number(select.value)));
      show = (v) => { if (typeof v.value === "number") select.value = String(v.value); };
      break;
    }
    case "iBoolean": {
      const box = add(element("input", { type: "checkbox" }));
      box.addEventListener("change", () => send(box.checked));
      show = (v) => { box.checked = v.value !== 0 && v.value !== null; };
      break;
    }
    case "string": {
      const text = add(element("input", { type: "text", spellcheck: false }));
      text.addEventListener("change", () => send(text.value));
      show = (v, editing) => {
        if (!editing || document.activeElement !== text) text.value = v.value ?? "";
      };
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
  const update = (v, editing) => {
    show(v, editing);
    shown.textContent = v.kind === "sInfo" ? "" : v.text;
    shown.title = v.text;
    row.classList.toggle("unavailable", !v.available);
    for (const input of inputs) input.disabled = !v.available || !v.editable || v.value === null;
    row.title = v.available ? "" : "unavailable while " + v.enabledBy.map(labelOf).join(" or ") + " is 0";
  };
  return { row, update };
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
    this.edits = new EditQueue((id, value) => this.send(id, value), () => this.redraw());
    this.drawing = false;
    this.drawAgain = false;
    this.$(".close").addEventListener("click", () => this.close());
    this.$(".download").addEventListener("click", () => this.download());
    this.$(".load-file").addEventListener("change", (e) => this.load(e.target));
    this.build(instance.panel);
    this.show(instance.panel);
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
    for (const c of panel.controls) {
      const { row, update } = controlRow(c, (value) => this.edit(c.id, value), labelOf);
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

  show(panel) {
    for (const c of panel.controls) this.rows.get(c.id)?.(c, this.edits.waiting(c.id));
  }

  edit(id, value) {
    this.edits.push(id, value);
  }

  // One edit; the panel shows the answer, but for controls whose newer
  // values wait.
  async send(id, value) {
    try {
      const answer = await call("PUT", `/api/instances/${this.id}/controls/${id}`, { value });
      this.show(answer.panel);
      const notice = answer.updates.length ? "; the node told the host it changed" : "; the host was not told of the change";
      this.status(answer.message + notice);
    } catch (e) {
      this.status(e.message, true);
      // The panel shows again what the node holds, not what was refused.
      await this.refreshPanel().catch(() => {});
    }
  }

  async refreshPanel() {
    const answer = await call("GET", `/api/instances/${this.id}/panel`);
    this.show(answer.panel);
  }

  // The preview, the plot, the saved blocks and the panel (whose Shadow
  // information line a render changes), drawn again until they show the
  // newest settings.
  async redraw() {
    if (this.drawing) {
      this.drawAgain = true;
      return;
    }
    this.drawing = true;
    do {
      this.drawAgain = false;
      try {
        await loadImage(this.$(".preview"), `/api/instances/${this.id}/preview.png`);
        await loadImage(this.$(".plot"), `/api/instances/${this.id}/plot.png?width=320&height=240`);
        const res = await fetch(`/api/instances/${this.id}/state`, { cache: "no-store" });
        if (!res.ok) throw new Error((await res.json()).error);
        this.$(".blocks").textContent = await res.text();
        if (!this.edits.active()) await this.refreshPanel();
      } catch (e) {
        this.status(e.message, true);
      }
    } while (this.drawAgain);
    this.drawing = false;
    this.root.dataset.drawn = String(Date.now());
  }

  download() {
    const blob = new Blob([this.$(".blocks").textContent], { type: "text/plain" });
    const a = element("a", { href: URL.createObjectURL(blob), download: this.node.replace(/\W+/g, "_") + ".blocks.txt" });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  async load(input) {
    const file = input.files[0];
    input.value = "";
    if (!file) return;
    try {
      const bytes = await file.arrayBuffer();
      const answer = await call("PUT", `/api/instances/${this.id}/state`, bytes, "application/octet-stream");
      this.show(answer.panel);
      this.status(`loaded ${file.name}`);
      this.redraw();
    } catch (e) {
      this.status(`${file.name}: ${e.message}`, true);
    }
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

const rigEdits = new EditQueue(async (key, edit) => {
  try {
    showRig(await call("PUT", "/api/rig", edit));
    rigStatus("");
  } catch (e) {
    rigStatus(e.message, true);
  }
}, () => { for (const card of cards.values()) card.redraw(); });

// An edit of one light's field; a reset replaces every waiting edit.
function editRig(edit) {
  if (edit.reset) rigEdits.pending.clear();
  const key = edit.reset ? "reset" : edit.lights.map((l) => l.name + ":" + Object.keys(l).join()).join();
  rigEdits.push(key, edit);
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
    const send = (field, value) => editRig({ lights: [{ name: light.name, [field]: value }] });
    on.addEventListener("change", () => send("active", on.checked));
    color.addEventListener("input", () => send("color", fromHex(color.value)));
    intensity.addEventListener("change", () => send("intensity", Number(intensity.value)));
    for (const d of direction)
      d.addEventListener("change", () => send("direction", direction.map((x) => Number(x.value))));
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
  showRig(rig);
}

function showRig(rig) {
  for (const light of rig.lights) {
    const f = rigFields.get(light.name);
    if (!f) continue;
    f.on.checked = light.active;
    f.color.value = toHex(light.color);
    f.intensity.value = light.intensity;
    light.direction.forEach((x, i) => { f.direction[i].value = Math.round(x * 1000) / 1000; });
    // A slider being dragged keeps its place; the others follow the rig.
    const [around, height] = standing(light.direction);
    if (document.activeElement !== f.around) f.around.value = Math.round(around);
    if (document.activeElement !== f.height) f.height.value = Math.round(height);
  }
}

// --- start ----------------------------------------------------------------------

async function start() {
  document.getElementById("rig-reset").addEventListener("click", () => editRig({ reset: true }));
  try {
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
