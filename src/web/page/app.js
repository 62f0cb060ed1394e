// The printer overview in the browser: polls the server's JSON status once a
// second and mirrors it into eight slot cards, and sends the user's actions
// (pause, printer, delete, preview) to the server's handlers.
//
// The DOM is built once; a refresh changes only what differs, so an open
// printer choice, a selected job or a text being typed survives the poll.
(function () {
  "use strict";

  const POLL_MS = 1000;
  const SIDE_POLL_MS = 5000;      // output listing and log tails
  const POLL_TIMEOUT_MS = 8000;
  // An action may wait on the server: a delete waits some seconds for a
  // print request to end before it is refused.
  const ACTION_TIMEOUT_MS = 30000;
  const LOG_LINES = 200;
  const LOCKED_TEXT = "nur nach Anmeldung sichtbar";

  const state = {
    status: null,          // last /api/status answer
    csrf: "",
    polling: false,
    pollAgain: false,      // a refresh was asked for while a poll was under way
    generation: 0,         // counts actions; a poll begun before one is stale
    offline: false,
    sidePolling: false,
    lastSide: 0,
    outputKey: {},         // folder -> JSON of the rows shown
    outputPage: 0,         // page of the output listing shown, 0 the newest
    logKey: {},            // file -> JSON of the lines shown
    busy: {},              // "pause-3" etc.: a request is under way, do not overwrite the control
  };

  const $ = (id) => document.getElementById(id);
  const cards = {};        // n -> {card, head, status, printer, jobs, pause, del, preview}

  // --- requests ---

  async function request(method, path, body) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), method === "POST" ? ACTION_TIMEOUT_MS : POLL_TIMEOUT_MS);
    const init = {
      method: method,
      credentials: "same-origin",
      cache: "no-store",
      signal: controller.signal,
      headers: {},
    };
    if (method === "POST") {
      init.headers["Content-Type"] = "application/json";
      if (state.csrf) init.headers["X-CSRF-Token"] = state.csrf;
      init.body = JSON.stringify(body || {});
    }
    try {
      const res = await fetch(path, init);
      let data = null;
      const type = res.headers.get("Content-Type") || "";
      if (type.includes("application/json")) {
        try { data = await res.json(); } catch (e) { data = null; }
      }
      return { ok: res.ok, status: res.status, data: data };
    } finally {
      clearTimeout(timer);
    }
  }

  function errorText(res, what) {
    if (res.data && typeof res.data.error === "string" && res.data.error) {
      let text = res.data.error;
      if (res.status === 429 && res.data.retryAfter) text += " (erneut in " + res.data.retryAfter + " s)";
      return what + ": " + text;
    }
    const known = {
      401: "nicht angemeldet",
      403: "nicht erlaubt",
      404: "nicht gefunden",
      409: "im Moment nicht möglich",
      415: "ungültige Anfrage",
      429: "zu viele Versuche",
    };
    return what + ": " + (known[res.status] || "Fehler " + res.status);
  }

  function showMessage(text, isError) {
    const m = $("message");
    m.textContent = text || "";
    m.classList.toggle("error", !!isError && !!text);
  }

  // --- building the cards ---

  function buildCards() {
    const container = $("slots");
    const template = $("slot-template");
    for (let n = 1; n <= 8; n++) {
      const card = template.content.firstElementChild.cloneNode(true);
      card.id = "slot-" + n;
      const c = {
        card: card,
        head: card.querySelector(".head"),
        status: card.querySelector(".status"),
        printer: card.querySelector(".printer"),
        jobs: card.querySelector(".jobs"),
        pause: card.querySelector(".pause"),
        del: card.querySelector(".delete"),
        preview: card.querySelector(".preview"),
        props: card.querySelector(".properties"),
      };
      c.head.textContent = "Netzdrucker  " + n;
      c.status.id = "status-" + n;
      c.printer.id = "printer-" + n;
      c.printer.setAttribute("aria-label", "Drucker " + n);
      c.jobs.id = "jobs-" + n;
      card.querySelector(".jobs-caption").htmlFor = c.jobs.id;
      c.pause.id = "pause-" + n;
      c.del.id = "delete-" + n;
      c.preview.id = "preview-" + n;
      c.props.id = "properties-" + n;
      c.props.disabled = true;
      c.printer.disabled = true;
      c.pause.disabled = true;
      c.del.disabled = true;
      c.preview.disabled = true;

      // The arrow keys move through the printers without choosing each one;
      // Enter or leaving the field chooses the one shown, Escape goes back.
      // A choice from the opened list is taken at once.
      c.printer.title = "Mit den Pfeiltasten blättern, mit der Eingabetaste übernehmen";
      c.printer.addEventListener("keydown", (ev) => {
        const stepping = ["ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"].includes(ev.key);
        if (stepping && !ev.altKey) c.keyStep = true;
        if (ev.key === "Enter" && c.pendingChoice) { ev.preventDefault(); takePrinter(n); }
        if (ev.key === "Escape" && c.pendingChoice) {
          c.pendingChoice = false;
          const slot = state.status && state.status.slots[n - 1];
          if (slot) c.printer.value = slot.printer;
        }
      });
      c.printer.addEventListener("change", () => {
        if (c.keyStep) {
          c.keyStep = false;
          c.pendingChoice = true;
          return;
        }
        takePrinter(n);
      });
      c.printer.addEventListener("blur", () => { if (c.pendingChoice) takePrinter(n); });
      c.pause.addEventListener("change", () => setPause(n));
      c.jobs.addEventListener("change", () => updateButtons(n));
      c.jobs.addEventListener("keydown", (ev) => {
        if (ev.key === "Delete" && !c.del.disabled) { ev.preventDefault(); deleteJob(n); }
        if (ev.key === "Enter" && !c.preview.disabled) { ev.preventDefault(); showPreview(n); }
      });
      c.jobs.addEventListener("dblclick", () => { if (!c.preview.disabled) showPreview(n); });
      c.del.addEventListener("click", () => deleteJob(n));
      c.preview.addEventListener("click", () => showPreview(n));
      c.props.addEventListener("click", () => openProperties(n));

      cards[n] = c;
      container.appendChild(card);
    }
  }

  // --- mirroring the status ---

  function sameList(options, names) {
    if (options.length !== names.length) return false;
    for (let i = 0; i < names.length; i++) if (options[i].value !== names[i]) return false;
    return true;
  }

  function makeOption(name) {
    const o = document.createElement("option");
    o.value = name;
    o.textContent = name;
    return o;
  }

  // Brings the job list to the given names with the fewest changes: options
  // that stay keep their element (and with it the selection and focus); new
  // names are inserted at their place.
  function updateJobs(select, names) {
    if (sameList(select.options, names)) return;
    const wanted = new Set(names);
    const kept = new Map();
    for (const o of Array.from(select.options)) {
      if (wanted.has(o.value) && !kept.has(o.value)) kept.set(o.value, o);
      else o.remove();
    }
    let i = 0;
    for (const name of names) {
      const at = select.options[i];
      if (!at || at.value !== name) {
        let o = kept.get(name);
        if (!o) {
          o = makeOption(name);
          o.dataset.job = name;
        }
        select.insertBefore(o, at || null);
      }
      i++;
    }
  }

  function updatePrinter(c, slot, canChange) {
    const select = c.printer;
    // An open choice or a change under way is left alone.
    // After a choice of its own the field shows the server's answer, even
    // while it keeps the focus.
    const focused = document.activeElement === select;
    if ((focused && !c.showAnswer) || c.pendingChoice || state.busy["printer-" + slot.n]) {
      select.disabled = !canChange;
      return;
    }
    c.showAnswer = false;
    const names = slot.printers.slice();
    const listed = names.includes(slot.printer);
    const wanted = listed ? names : [slot.printer].concat(names);
    if (!sameList(select.options, wanted)) {
      select.textContent = "";
      for (const name of wanted) select.appendChild(makeOption(name));
      // A printer that is not in the list (none chosen yet, or a name the
      // system does not know) is shown but cannot be chosen again.
      if (!listed) select.options[0].disabled = true;
    }
    if (select.value !== slot.printer) select.value = slot.printer;
    select.disabled = !canChange;
  }

  function selectedJob(n) {
    const c = cards[n];
    const o = c.jobs.selectedOptions[0];
    return o ? o.value : "";
  }

  function canChange() {
    return !!(state.status && state.status.loggedIn);
  }

  // Job contents, output files and logs need a login; without a password
  // nobody logs in and the page shows the overview only.
  function canView() {
    const s = state.status;
    return !!s && !!s.passwordSet && !!s.loggedIn;
  }

  function updateButtons(n) {
    const c = cards[n];
    const job = selectedJob(n);
    c.del.disabled = !job || !canChange() || !!state.busy["delete-" + n];
    c.preview.disabled = !job || !canView();
    c.props.disabled = !canView();
  }

  function applySlot(slot) {
    const c = cards[slot.n];
    if (!c) return;
    const change = canChange();
    if (c.head.textContent !== slot.head) c.head.textContent = slot.head;
    // Jobs for a slot without a printer wait unseen otherwise.
    const waiting = slot.jobsWithoutPrinter || 0;
    const statusText = waiting ? slot.statusText + " \u2013 " + waiting + (waiting === 1 ? " Druckjob wartet" : " Druckjobs warten") : slot.statusText;
    if (c.status.textContent !== statusText) c.status.textContent = statusText;
    c.status.style.color = slot.statusFont;
    c.status.style.backgroundColor = slot.statusColor;
    c.card.dataset.state = slot.state;
    c.card.classList.toggle("paused", !!slot.paused);

    updatePrinter(c, slot, change);
    updateJobs(c.jobs, slot.jobs);
    c.jobs.title = slot.jobCount > slot.jobs.length
      ? slot.jobs.length + " von " + slot.jobCount + " Druckjobs angezeigt" : "";

    if (!state.busy["pause-" + slot.n]) c.pause.checked = !!slot.paused;
    c.pause.disabled = !change || !!state.busy["pause-" + slot.n];
    updateButtons(slot.n);
  }

  function applyLogin(s) {
    const form = $("login-form");
    form.hidden = !s.passwordSet;
    $("password-notice").hidden = !!s.passwordSet;
    $("output-section").hidden = !s.passwordSet;
    $("logs-section").hidden = !s.passwordSet;
    const loggedIn = !!s.loggedIn;
    $("login-password").hidden = loggedIn;
    $("login-label").hidden = loggedIn;
    $("login-button").hidden = loggedIn;
    $("logout-button").hidden = !loggedIn;
    $("password-button").hidden = !loggedIn;
    $("login-state").textContent = loggedIn ? "angemeldet" : "";
    document.body.classList.toggle("read-only", !loggedIn);
  }

  function applyStatus(s) {
    state.status = s;
    state.csrf = s.loggedIn && s.csrf ? s.csrf : "";
    if ($("caption").textContent !== s.caption) $("caption").textContent = s.caption;
    if (document.title !== s.caption) document.title = s.caption;
    applyLogin(s);
    for (const slot of s.slots) applySlot(slot);
  }

  // A lost connection is shown in the message line until a poll succeeds
  // again; a message of an action is left alone.
  function setOffline(offline) {
    $("caption").classList.toggle("offline", offline);
    if (offline) {
      state.offline = true;
      showMessage("Keine Verbindung zum Server", true);
    } else if (state.offline) {
      state.offline = false;
      showMessage("", false);
    }
  }

  async function pollStatus() {
    if (state.polling) {
      state.pollAgain = true;
      return;
    }
    state.polling = true;
    state.pollAgain = false;
    const generation = state.generation;
    try {
      const res = await request("GET", "/api/status");
      if (res.ok && res.data) {
        // An answer from before an action would show the old state for a
        // moment; the poll that follows the action shows the new one.
        if (generation === state.generation) applyStatus(res.data);
        else state.pollAgain = true;
        setOffline(false);
      } else {
        showMessage(errorText(res, "Status"), true);
      }
    } catch (e) {
      setOffline(true);
    } finally {
      state.polling = false;
    }
    if (Date.now() - state.lastSide >= SIDE_POLL_MS) pollSide();
    if (state.pollAgain) pollStatus();
  }

  // --- output and logs ---

  function formatSize(bytes) {
    return Number(bytes).toLocaleString("de-DE") + " Byte";
  }

  function formatTime(iso) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})/.exec(iso || "");
    return m ? m[3] + "." + m[2] + "." + m[1] + " " + m[4] + ":" + m[5] + ":" + m[6] : (iso || "");
  }

  function showOutput(folder, rows) {
    const key = JSON.stringify(rows);
    if (state.outputKey[folder] === key) return;
    state.outputKey[folder] = key;
    const body = $("output-" + folder).tBodies[0];
    body.textContent = "";
    if (!rows.length) {
      const tr = body.insertRow();
      const td = tr.insertCell();
      td.colSpan = 3;
      td.className = "empty";
      td.textContent = "keine Dateien";
      return;
    }
    for (const row of rows) {
      const tr = body.insertRow();
      const a = document.createElement("a");
      a.href = "/api/output/" + folder + "/" + encodeURIComponent(row.name);
      a.download = row.name;
      a.textContent = row.name;
      tr.insertCell().appendChild(a);
      const size = tr.insertCell();
      size.className = "num";
      size.textContent = formatSize(row.size);
      tr.insertCell().textContent = formatTime(row.modified);
    }
  }

  function showLog(id, lines) {
    const key = JSON.stringify(lines);
    if (state.logKey[id] === key) return;
    state.logKey[id] = key;
    const pre = $(id);
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    pre.textContent = lines.join("\n");
    if (atEnd) pre.scrollTop = pre.scrollHeight;
  }

  async function pollSide() {
    if (state.sidePolling || !state.status || !state.status.passwordSet) return;
    state.sidePolling = true;
    state.lastSide = Date.now();
    try {
      const [out, logs] = await Promise.all([
        request("GET", "/api/output?page=" + state.outputPage),
        request("GET", "/api/logs?lines=" + LOG_LINES),
      ]);
      if (out.ok && out.data) {
        showOutput("PDFs", out.data.PDFs || []);
        showOutput("MailSend", out.data.MailSend || []);
        showOutputPages(out.data);
      } else if (out.status === 401) {
        for (const folder of ["PDFs", "MailSend"]) showLockedTable(folder);
      }
      if (logs.ok && logs.data) {
        showLog("log-KOR_DKX", logs.data["KOR_DKX.LOG"] || []);
        showLog("log-Drucken", logs.data["Drucken.LOG"] || []);
      } else if (logs.status === 401) {
        showLog("log-KOR_DKX", [LOCKED_TEXT]);
        showLog("log-Drucken", [LOCKED_TEXT]);
      }
    } catch (e) {
      // The status poll reports a lost connection.
    } finally {
      state.sidePolling = false;
    }
  }

  // The listing comes a page at a time, the newest first; the buttons page
  // through the larger of the two folders.
  function showOutputPages(data) {
    const size = data.pageSize || 50;
    const total = Math.max((data.total && data.total.PDFs) || 0, (data.total && data.total.MailSend) || 0);
    const pages = Math.max(1, Math.ceil(total / size));
    if (state.outputPage >= pages) {
      state.outputPage = pages - 1;
      state.lastSide = 0;
    }
    $("output-pages").hidden = pages <= 1;
    $("output-page").textContent = "Seite " + (state.outputPage + 1) + " von " + pages;
    $("output-newer").disabled = state.outputPage === 0;
    $("output-older").disabled = state.outputPage >= pages - 1;
  }

  function turnOutputPage(step) {
    state.outputPage = Math.max(0, state.outputPage + step);
    state.lastSide = 0;
    pollSide();
  }

  function showLockedTable(folder) {
    const key = "locked";
    if (state.outputKey[folder] === key) return;
    state.outputKey[folder] = key;
    const body = $("output-" + folder).tBodies[0];
    body.textContent = "";
    const td = body.insertRow().insertCell();
    td.colSpan = 3;
    td.className = "empty";
    td.textContent = LOCKED_TEXT;
  }

  function refreshSoon() {
    state.lastSide = 0;
    pollStatus();
  }

  // --- actions ---

  async function act(n, key, path, body, what) {
    state.busy[key] = true;
    state.generation++;
    try {
      const res = await request("POST", path, body);
      state.generation++;
      if (res.ok) {
        showMessage("", false);
        if (res.data && res.data.slot) applySlot(res.data.slot);
        return true;
      }
      showMessage(errorText(res, what), true);
      return false;
    } catch (e) {
      showMessage(what + ": keine Verbindung zum Server", true);
      return false;
    } finally {
      delete state.busy[key];
      refreshSoon();
    }
  }

  function takePrinter(n) {
    const c = cards[n];
    c.pendingChoice = false;
    c.keyStep = false;
    const slot = state.status && state.status.slots[n - 1];
    if (slot && slot.printer === c.printer.value) return;
    choosePrinter(n);
  }

  function choosePrinter(n) {
    const c = cards[n];
    const printer = c.printer.value;
    c.showAnswer = true;
    act(n, "printer-" + n, "/api/slots/" + n + "/printer", { printer: printer }, "Drucker wählen");
  }

  function setPause(n) {
    const c = cards[n];
    const paused = c.pause.checked;
    act(n, "pause-" + n, "/api/slots/" + n + "/pause", { paused: paused },
        paused ? "Anhalten" : "Freigeben");
  }

  // A modal dialog that gives the focus back to where it was when it closes.
  function openModal(dialog) {
    const opener = document.activeElement;
    dialog.addEventListener("close", () => {
      if (opener && document.contains(opener) && !opener.disabled) opener.focus();
    }, { once: true });
    dialog.showModal();
  }

  function deleteJob(n) {
    const job = selectedJob(n);
    if (!job) return;
    const dialog = $("confirm-dialog");
    if (dialog.open) return;
    $("confirm-text").textContent = "Druckjob " + job + " von Netzdrucker " + n + " wirklich löschen?";
    dialog.returnValue = "";
    dialog.addEventListener("close", () => {
      if (dialog.returnValue === "yes")
        act(n, "delete-" + n, "/api/slots/" + n + "/delete", { job: job }, "Löschen von " + job);
    }, { once: true });
    openModal(dialog);
    $("confirm-no").focus();
  }

  // --- properties ---

  const MAX_UPLOAD = 2 * 1024 * 1024;
  const MARGINS = ["headerSideMargin", "headerEdgeMargin", "footerSideMargin", "footerEdgeMargin"];
  let propsSlot = 0;

  function fillSelect(select, items, value) {
    select.textContent = "";
    for (const [v, text] of items) {
      const o = document.createElement("option");
      o.value = String(v);
      o.textContent = text;
      select.appendChild(o);
    }
    select.value = String(value);
  }

  async function openProperties(n) {
    const dialog = $("props-dialog");
    if (dialog.open) return;
    let res;
    try {
      res = await request("GET", "/api/slots/" + n + "/settings");
    } catch (e) {
      showMessage("Eigenschaften: keine Verbindung zum Server", true);
      return;
    }
    if (!res.ok || !res.data) {
      showMessage(errorText(res, "Eigenschaften"), true);
      return;
    }
    const f = res.data;
    propsSlot = n;
    $("props-title").textContent = f.title;
    $("props-dosMode").checked = !!f.dosMode;
    $("props-dosMode").disabled = !f.dosPossible && !f.dosMode;
    $("props-dos-group").classList.toggle("disabled", !f.dosPossible);
    for (const key of ["headerName", "footerName"]) {
      const items = [["", "(keine)"]];
      const names = f.graphics.slice();
      if (f[key] && !names.includes(f[key])) names.unshift(f[key]);  // set by hand in the file
      for (const g of names) items.push([g, g]);
      fillSelect($("props-" + key), items, f[key]);
    }
    for (const key of ["headerAlign", "footerAlign"]) {
      const items = f.alignments.map((text, i) => [i, text]);
      if (f[key] < 0) items.unshift([-1, ""]);
      fillSelect($("props-" + key), items, f[key]);
    }
    for (const key of MARGINS) $("props-" + key).value = String(f[key]);
    $("props-firstPageOnly").checked = !!f.firstPageOnly;
    $("props-archivalPdf").checked = !!f.archivalPdf;
    $("props-tray-row").hidden = f.trays.length === 0;
    fillSelect($("props-tray"), [[-1, "(keins)"]].concat(f.trays.map((t, i) => [i, t])),
               f.tray < f.trays.length ? f.tray : -1);
    $("props-error").textContent = "";
    $("props-upload-state").textContent = "";
    $("props-upload").value = "";
    fillSelect($("props-delete-name"), f.graphics.map((g) => [g, g]), "");
    $("props-delete-button").disabled = f.graphics.length === 0;
    openModal(dialog);
    if ($("props-dosMode").disabled) $("props-headerName").focus();
    else $("props-dosMode").focus();
  }

  function showGraphics(names) {
    fillSelect($("props-delete-name"), names.map((g) => [g, g]), $("props-delete-name").value);
    $("props-delete-button").disabled = names.length === 0;
    for (const key of ["headerName", "footerName"]) {
      const select = $("props-" + key);
      const value = select.value;
      const items = [["", "(keine)"]];
      const all = names.slice();
      if (value && !all.includes(value)) all.unshift(value);
      for (const g of all) items.push([g, g]);
      fillSelect(select, items, value);
    }
  }

  async function uploadGraphic() {
    const input = $("props-upload");
    const note = $("props-upload-state");
    const file = input.files && input.files[0];
    $("props-error").textContent = "";
    note.textContent = "";
    if (!file) {
      $("props-error").textContent = "Grafik hochladen: bitte zuerst eine Datei wählen";
      return;
    }
    if (file.size > MAX_UPLOAD) {
      $("props-error").textContent = "Grafik hochladen: " + file.name + " ist zu groß (höchstens 2 MiB)";
      return;
    }
    const button = $("props-upload-button");
    button.disabled = true;
    let res = null;
    try {
      const r = await fetch("/api/graphics?name=" + encodeURIComponent(file.name), {
        method: "POST",
        credentials: "same-origin",
        cache: "no-store",
        headers: { "Content-Type": "application/octet-stream", "X-CSRF-Token": state.csrf },
        body: file,
      });
      let data = null;
      try { data = await r.json(); } catch (e) { data = null; }
      res = { ok: r.ok, status: r.status, data: data };
    } catch (e) {
      res = null;
    } finally {
      button.disabled = false;
    }
    if (res && res.ok && res.data) {
      showGraphics(res.data.graphics || []);
      note.textContent = res.data.name + " hochgeladen";
      input.value = "";
      return;
    }
    $("props-error").textContent = res ? errorText(res, "Grafik hochladen")
                                       : "Grafik hochladen: keine Verbindung zum Server";
  }

  // A graphic of the program folder that no slot uses; the server refuses
  // one that a slot prints.
  async function deleteGraphic() {
    const name = $("props-delete-name").value;
    const note = $("props-upload-state");
    $("props-error").textContent = "";
    note.textContent = "";
    if (!name) return;
    const button = $("props-delete-button");
    button.disabled = true;
    let res = null;
    try {
      res = await request("POST", "/api/graphics/delete", { name: name });
    } catch (e) {
      res = null;
    } finally {
      button.disabled = false;
    }
    if (res && res.ok && res.data) {
      showGraphics(res.data.graphics || []);
      note.textContent = name + " gelöscht";
      return;
    }
    $("props-error").textContent = res ? errorText(res, "Grafik löschen") : "Grafik löschen: keine Verbindung zum Server";
  }

  async function saveProperties(ev) {
    ev.preventDefault();
    const n = propsSlot;
    const body = {
      dosMode: $("props-dosMode").checked,
      headerName: $("props-headerName").value,
      footerName: $("props-footerName").value,
      firstPageOnly: $("props-firstPageOnly").checked,
      archivalPdf: $("props-archivalPdf").checked,
    };
    for (const key of ["headerAlign", "footerAlign"]) {
      const v = Number($("props-" + key).value);
      if (v >= 0) body[key] = v;
    }
    // The margins go as typed: the server checks them as the window's dialog does.
    for (const key of MARGINS) body[key] = $("props-" + key).value.trim();
    if (!$("props-tray-row").hidden) body.tray = Number($("props-tray").value);
    const ok = $("props-ok");
    ok.disabled = true;
    let res = null;
    try {
      res = await request("POST", "/api/slots/" + n + "/settings", body);
    } catch (e) {
      res = null;
    } finally {
      ok.disabled = false;
    }
    if (res && res.ok) {
      $("props-dialog").close();
      showMessage("Eigenschaften von Netzdrucker " + n + " gespeichert", false);
      refreshSoon();
      return;
    }
    $("props-error").textContent = res ? errorText(res, "Nicht gespeichert") : "Nicht gespeichert: keine Verbindung zum Server";
  }

  function showPreview(n) {
    const job = selectedJob(n);
    if (!job) return;
    const overlay = $("preview-overlay");
    const img = $("preview-image");
    $("preview-title").textContent = "Druckvorschau " + job + " (Netzdrucker " + n + ")";
    img.onload = () => { overlay.classList.remove("loading"); };
    img.onerror = () => {
      hidePreview();
      showMessage("Druckvorschau von " + job + " nicht möglich", true);
    };
    overlay.classList.add("loading");
    img.src = "/api/slots/" + n + "/preview?job=" + encodeURIComponent(job);
    if (!overlay.open) openModal(overlay);
    $("preview-close").focus();
  }

  function hidePreview() {
    const overlay = $("preview-overlay");
    if (overlay.open) overlay.close();
  }

  async function login(ev) {
    ev.preventDefault();
    const field = $("login-password");
    const button = $("login-button");
    if (button.disabled) return;
    showMessage("", false);
    button.disabled = true;
    let res = null;
    try {
      res = await request("POST", "/api/login", { password: field.value });
    } catch (e) {
      res = null;
    } finally {
      button.disabled = false;
      state.generation++;
    }
    field.value = "";
    if (!res) {
      showMessage("Anmelden: keine Verbindung zum Server", true);
      return;
    }
    if (res.ok) {
      if (res.data && res.data.csrf) state.csrf = res.data.csrf;
      showMessage("", false);
    } else {
      showMessage(errorText(res, "Anmelden"), true);
    }
    refreshSoon();
  }

  function openPasswordDialog() {
    for (const id of ["password-old", "password-new", "password-repeat"]) $(id).value = "";
    $("password-error").textContent = "";
    openModal($("password-dialog"));
    $("password-old").focus();
  }

  async function changePassword(ev) {
    ev.preventDefault();
    const error = $("password-error");
    const next = $("password-new").value;
    if (!next) {
      error.textContent = "Bitte ein neues Passwort eingeben";
      return;
    }
    if (next !== $("password-repeat").value) {
      error.textContent = "Die Wiederholung stimmt nicht mit dem neuen Passwort überein";
      return;
    }
    let res = null;
    try {
      res = await request("POST", "/api/password", { old: $("password-old").value, new: next });
    } catch (e) {
      res = null;
    }
    if (res && res.ok) {
      $("password-dialog").close();
      showMessage("Passwort geändert; andere Anmeldungen sind beendet", false);
      return;
    }
    error.textContent = res ? errorText(res, "Passwort ändern") : "Passwort ändern: keine Verbindung zum Server";
  }

  async function logout() {
    const res = await request("POST", "/api/logout", {}).catch(() => null);
    state.generation++;
    if (res && !res.ok) showMessage(errorText(res, "Abmelden"), true);
    else showMessage("", false);
    state.csrf = "";
    refreshSoon();
  }

  // --- start ---

  function start() {
    buildCards();
    $("login-form").addEventListener("submit", login);
    $("logout-button").addEventListener("click", logout);
    $("password-button").addEventListener("click", openPasswordDialog);
    $("password-form").addEventListener("submit", changePassword);
    $("password-cancel").addEventListener("click", () => $("password-dialog").close());
    $("preview-close").addEventListener("click", hidePreview);
    $("props-form").addEventListener("submit", saveProperties);
    $("props-cancel").addEventListener("click", () => $("props-dialog").close());
    $("props-upload-button").addEventListener("click", uploadGraphic);
    $("props-delete-button").addEventListener("click", deleteGraphic);
    $("output-newer").addEventListener("click", () => turnOutputPage(-1));
    $("output-older").addEventListener("click", () => turnOutputPage(1));
    $("preview-overlay").addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget) hidePreview();
    });
    // Escape closes the dialog itself; the picture goes with it.
    $("preview-overlay").addEventListener("close", () => $("preview-image").removeAttribute("src"));
    pollStatus();
    setInterval(pollStatus, POLL_MS);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
