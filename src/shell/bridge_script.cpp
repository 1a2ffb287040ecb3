/*
 * Fills in the page-side bridge and builds the short scripts that deliver events to it. In the
 * page, invoke posts the token, command name and arguments as one JSON text, and the shell's reply
 * either resolves the promise with `v` or rejects it with `e`. listen first gets an id from the
 * shell and only then stores the handler under event and id, so an event that comes before that
 * reply does not reach the new handler. emit_script calls `__emit`, which walks a copy of the
 * handler list, so a handler may unlisten while it runs, and one that throws does not stop the
 * rest.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace brevanto::shell {
namespace {

// Runs at document start, before any script of the page, in the top frame
// only: framed documents get neither the object nor the secret.
constexpr std::string_view kBridge = R"js((function () {
  "use strict";
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@CHANNEL@"];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = "@TOKEN@";
  var listeners = new Map();

  function text(e) {
    return typeof e === "string" ? e : String((e && e.message) || e);
  }
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ t: token, c: String(cmd), a: args == null ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then(
      function (r) {
        if (r && r.ok === true) return r.v;
        throw r && typeof r.e === "string" ? r.e : "Оболочка лаунчера не ответила";
      },
      function (e) {
        throw text(e);
      }
    );
  }
  function listen(event, handler) {
    event = String(event);
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return id;
    });
  }
  function unlisten(event, id) {
    event = String(event);
    var set = listeners.get(event);
    if (set) set.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }
  Object.defineProperty(window, "__BREVANTO_INTERNALS__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __emit: emit }),
  });

  if (@LINKS@) {
    // After the page's own handlers: a click the page handled is left alone.
    window.addEventListener("click", function (e) {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      var link = e.target && e.target.closest ? e.target.closest("a[href]") : null;
      if (!link) return;
      if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
      var url;
      try {
        url = new URL(link.href, window.location.href);
      } catch (err) {
        return;
      }
      if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
      e.preventDefault();
      invoke("plugin:opener|open_url", { url: url.href }).catch(function (err) {
        console.error(err);
      });
    });
  }
})();
)js";

#ifdef BREVANTO_TEST_HOOKS
// Test builds only, in the top frame at document start: the window tests
// count the page's policy violations from the first byte on, and may hold
// the start screen (BREVANTO_TEST_HOLD_START_SCREEN=1) to photograph it.
constexpr std::string_view kTestProbe = R"js((function () {
  "use strict";
  if (window.top !== window) return;
  var seen = [];
  document.addEventListener("securitypolicyviolation", function (e) {
    seen.push(e.violatedDirective + " " + e.blockedURI);
  }, true);
  Object.defineProperty(window, "__BREVANTO_TEST_CSP_VIOLATIONS__", { value: seen });
  Object.defineProperty(window, "__BREVANTO_TEST_HOLD_START_SCREEN__", { value: @HOLD@ });
})();
)js";
#endif

// Replaces in place, left to right. `what` must not be empty: an empty string is found at every
// position and the loop would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains the marker is not
  // expanded again: with "ab" turned into "abab", "xab-ab" becomes "xabab-ab" and the search goes
  // on from index 5.
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) {
    s.replace(at, what.size(), with);
  }
}

}  // namespace

// Works on a fresh copy of the template, so each call can carry its own token and link setting.
std::string bridge_script(std::string_view token, bool with_link_handler) {
  std::string s(kBridge);
  replace_all(s, "@CHANNEL@", kChannel);
  // The token lands unescaped between double quotes in the script, so it must hold no quote,
  // backslash or line break; any of them would change or break the script's syntax.
  replace_all(s, "@TOKEN@", token);
  // The marker is the condition of an `if`, so the handler's code is present either way and only
  // its attachment depends on the flag.
  replace_all(s, "@LINKS@", with_link_handler ? "true" : "false");
#ifdef BREVANTO_TEST_HOOKS
  std::string probe(kTestProbe);
  const char* hold = std::getenv("BREVANTO_TEST_HOLD_START_SCREEN");
  // The null check comes first because a string_view must not be built from a null pointer. Only
  // the exact value "1" holds the screen.
  replace_all(probe, "@HOLD@", hold != nullptr && std::string_view(hold) == "1" ? "true" : "false");
  // The probe is a function of its own after the bridge, so it still runs when the bridge returns
  // early for want of a message channel.
  s += probe;
#endif
  return s;
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  // The leading test makes the script do nothing in a document without the bridge. The name is
  // dumped as a JSON string, which escapes quotes and replaces invalid UTF-8 instead of throwing;
  // the payload is pasted as it is. Event "tick" with payload {"n":1} ends in
  // __emit("tick",{"n":1}).
  return "window.__BREVANTO_INTERNALS__&&window.__BREVANTO_INTERNALS__.__emit(" +
         nlohmann::json(std::string(event))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "," + std::string(payload_json) + ");";
}

}  // namespace brevanto::shell
