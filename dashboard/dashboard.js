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

// At most this many points on a chart over time: a longer range sums its
// minutes into spans of several, so that months of data draw in moments.
const MOST_POINTS = 1440;

// The spans of whole minutes from the first row's minute to the last (rows
// of [minute in ms, ...]), at most MOST_POINTS of them; a quiet span shows as 0.
function spansOf(rows) {
  if (rows.length === 0) return { first: 0, size: 60000, starts: [] };
  // A loop, not Math.min(...): months of minutes overflow the stack as arguments.
  let first = rows[0][0];
  let last = rows[0][0];
  for (const row of rows) {
    if (row[0] < first) first = row[0];
    if (row[0] > last) last = row[0];
  }
  const minutes = (last - first) / 60000 + 1;
  const size = Math.ceil(minutes / MOST_POINTS) * 60000;
  const starts = [];
  for (let m = first; m <= last; m += size) starts.push(m);
  return { first: first, size: size, starts: starts };
}

function spanIndex(spans, ms) {
  return Math.floor((ms - spans.first) / spans.size);
}

// "minute", "90 minutes", "2 hours", "day".
function spanName(size) {
  const minutes = size / 60000;
  if (minutes === 1) return "minute";
  if (minutes % 1440 === 0) return minutes === 1440 ? "day" : minutes / 1440 + " days";
  if (minutes % 60 === 0) return minutes === 60 ? "hour" : minutes / 60 + " hours";
  return minutes + " minutes";
}

function spanLabel(spans) {
  const longerThanADay = spans.starts.length > 0 && spans.starts[spans.starts.length - 1] - spans.first >= 86400000;
  return (ms) => {
    const d = new Date(ms);
    const time = d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
    return longerThanADay ? d.toLocaleDateString([], { month: "short", day: "numeric" }) + " " + time : time;
  };
}

function drawPerMinute(figures) {
  const spans = spansOf(figures.per_minute);
  const byType = new Map();
  for (const [minute, type, n] of figures.per_minute) {
    if (!byType.has(type)) byType.set(type, new Array(spans.starts.length).fill(0));
    byType.get(type)[spanIndex(spans, minute)] += n;
  }
  const datasets = [...byType.entries()].map(([type, counts], i) => ({
    label: type, data: counts, borderColor: palette[i % palette.length], backgroundColor: palette[i % palette.length],
    pointRadius: 0, tension: 0,
  }));
  setText("title-per-minute", "Events per " + spanName(spans.size) + " by type");
  draw("chart-per-minute", "line", spans.starts.map(spanLabel(spans)), datasets);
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
  const revenueSpans = spansOf(figures.revenue_per_minute);
  const revenue = new Array(revenueSpans.starts.length).fill(0);
  for (const [minute, amount] of figures.revenue_per_minute) revenue[spanIndex(revenueSpans, minute)] += amount;
  setText("title-revenue", "Revenue per " + spanName(revenueSpans.size) + " (USD)");
  draw("chart-revenue", "line", revenueSpans.starts.map(spanLabel(revenueSpans)),
       [{ label: "USD", data: revenue, borderColor: palette[2], pointRadius: 0 }]);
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
