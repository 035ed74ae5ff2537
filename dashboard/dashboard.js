// The collector's dashboard: asks /api/ for the figures of the chosen time
// range and device every few seconds and draws them. Text that comes from
// events is only ever set as text (textContent), never parsed as markup.
"use strict";

const REFRESH_MS = 3000;
const rangeSelect = document.getElementById("range");
const deviceSelect = document.getElementById("device");
const statusText = document.getElementById("status");
const charts = {};

// Choices given in the address (?range=all&device=ID) win over the defaults.
const params = new URLSearchParams(window.location.search);
if (params.has("range")) rangeSelect.value = params.get("range");

function setText(id, value) {
  const element = document.getElementById(id);
  if (element) element.textContent = value;
}

function number(value, digits) {
  return typeof value === "number" ? value.toFixed(digits) : "–";
}

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new Error(path + ": " + response.status);
  return response.json();
}

const palette = ["#3b6fd8", "#d8533b", "#38a169", "#b7791f", "#805ad5", "#d53f8c", "#319795", "#718096"];

// A chart of the given kind, made once and then given new data.
function draw(id, type, labels, datasets, options) {
  if (typeof Chart === "undefined") return;
  const data = { labels: labels, datasets: datasets };
  if (charts[id]) {
    charts[id].data = data;
    charts[id].update("none");
    return;
  }
  charts[id] = new Chart(document.getElementById(id), {
    type: type,
    data: data,
    options: Object.assign({ animation: false, maintainAspectRatio: false, plugins: { legend: { display: datasets.length > 1 } } }, options || {}),
  });
}

function minuteLabel(ms) {
  const d = new Date(ms);
  return d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

// Every minute from the first to the last of the rows, so that a quiet
// minute shows as 0 (at most a day of minutes).
function minutesOf(rows) {
  const seen = rows.map((row) => row[0]);
  if (seen.length === 0) return [];
  const first = Math.min(...seen);
  const last = Math.max(...seen);
  if ((last - first) / 60000 > 1440) return [...new Set(seen)].sort((a, b) => a - b);
  const minutes = [];
  for (let m = first; m <= last; m += 60000) minutes.push(m);
  return minutes;
}

function drawPerMinute(figures) {
  const minutes = minutesOf(figures.per_minute);
  const index = new Map(minutes.map((m, i) => [m, i]));
  const byType = new Map();
  for (const [minute, type, n] of figures.per_minute) {
    if (!byType.has(type)) byType.set(type, new Array(minutes.length).fill(0));
    byType.get(type)[index.get(minute)] = n;
  }
  const datasets = [...byType.entries()].map(([type, counts], i) => ({
    label: type, data: counts, borderColor: palette[i % palette.length], backgroundColor: palette[i % palette.length],
    pointRadius: 0, tension: 0,
  }));
  draw("chart-per-minute", "line", minutes.map(minuteLabel), datasets);
}

function drawCounts(id, counts, label, numericKeys) {
  let keys = Object.keys(counts);
  if (numericKeys) keys.sort((a, b) => Number(a) - Number(b));
  draw(id, "bar", keys, [{ label: label, data: keys.map((k) => counts[k]), backgroundColor: palette[0] }]);
}

function showFigures(figures) {
  for (const name of ["events", "devices", "users", "sessions", "runs_started", "game_overs", "interstitials",
                      "rewarded", "purchases", "maker_events"]) {
    setText("figure-" + name, String(figures[name]));
  }
  setText("figure-runs_per_session", number(figures.runs_per_session, 2));
  setText("figure-interstitials_per_session", number(figures.interstitials_per_session, 2));
  setText("figure-rewarded_per_session", number(figures.rewarded_per_session, 2));
  setText("figure-revenue", number(figures.revenue, 6));
  drawPerMinute(figures);
  drawCounts("chart-levels", figures.game_over_levels, "game overs", true);
  drawCounts("chart-playing-days", figures.playing_days, "sessions", true);
  const revenueMinutes = minutesOf(figures.revenue_per_minute);
  const perMinute = new Map(figures.revenue_per_minute.map((row) => [row[0], row[1]]));
  draw("chart-revenue", "line", revenueMinutes.map(minuteLabel),
       [{ label: "USD", data: revenueMinutes.map((m) => perMinute.get(m) || 0), borderColor: palette[2], pointRadius: 0 }]);
  drawCounts("chart-revenue-by", figures.revenue_by_product, "USD", false);
  drawCounts("chart-maker", figures.maker_by_name, "events", false);
}

function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
}

function showLastEvents(events) {
  const body = document.querySelector("#last-events tbody");
  const rows = events.map((entry) => {
    const row = document.createElement("tr");
    cell(row, new Date(entry.time).toLocaleString());
    cell(row, entry.event_type);
    cell(row, entry.device_id);
    cell(row, entry.user_id);
    const event = entry.event || {};
    const shown = {};
    for (const key of Object.keys(event)) {
      if (!["event_type", "device_id", "user_id", "time", "insert_id", "session_id"].includes(key)) shown[key] = event[key];
    }
    cell(row, JSON.stringify(shown), "properties");
    return row;
  });
  body.replaceChildren(...rows);
}

// The device asked for: the address's at first, then the one chosen.
let chosenDevice = params.get("device") || "";

function showDevices(devices) {
  const chosen = chosenDevice;
  const options = [new Option("all devices", "")];
  for (const device of devices) options.push(new Option(device.device_id, device.device_id));
  deviceSelect.replaceChildren(...options);
  deviceSelect.value = devices.some((d) => d.device_id === chosen) ? chosen : "";
}

async function refresh() {
  try {
    const [span, devices] = await Promise.all([getJson("/api/span"), getJson("/api/devices")]);
    showDevices(devices);
    // Runs on the virtual clock date their events ahead of the wall clock:
    // the range ends at the later of now and the last event.
    const to = Math.max(Date.now(), span.last || 0);
    const from = rangeSelect.value === "all" ? Math.min(span.first || to, to) : to - Number(rangeSelect.value);
    const query = new URLSearchParams({ from: String(from), to: String(to) });
    if (deviceSelect.value) query.set("device", deviceSelect.value);
    const [figures, events] = await Promise.all([getJson("/api/figures?" + query), getJson("/api/events?limit=50&" + query)]);
    showFigures(figures);
    showLastEvents(events);
    statusText.textContent = "updated " + new Date().toLocaleTimeString() +
      (typeof Chart === "undefined" ? " (charting library missing: figures only)" : "");
    document.body.dataset.loaded = "true";
  } catch (error) {
    statusText.textContent = "cannot reach the collector: " + error.message;
  }
}

rangeSelect.addEventListener("change", refresh);
deviceSelect.addEventListener("change", () => {
  chosenDevice = deviceSelect.value;
  refresh();
});
refresh();
setInterval(refresh, REFRESH_MS);
