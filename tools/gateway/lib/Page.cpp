#include "tools/gateway/lib/Page.h"

namespace gateway {

const char* PageHtml() {
    // The stream starts once the page has loaded, so that the page's load
    // (which a never-ending stream would hold up) completes. The status line
    // is the figures of /stats.json, asked for every second. The picture is
    // at the top left, 4 times its size in a window of 800 x 600.
    return R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>Velunor</title>
<style>
  html, body { margin: 0; background: #111; color: #ddd; font: 14px/1.4 sans-serif; }
  #picture { display: block; width: 512px; height: 480px; background: #000;
             image-rendering: pixelated; image-rendering: crisp-edges; }
  #status { padding: 4px 8px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
</style>
</head>
<body>
<img id="picture" width="512" height="480" alt="the relay's picture">
<div id="status">connecting…</div>
<script>
"use strict";
const picture = document.getElementById("picture");
const status = document.getElementById("status");
// The gateway's paths next to the page's, without the user and password a
// URL like http://user:password@host/ carries: fetch refuses such a URL,
// and the browser sends the password it was given for the page anyway.
function near(path) {
  return new URL(path, location.origin + location.pathname).href;
}
function fit() {
  // The largest whole factor that fits the window, at least 1.
  const room = window.innerHeight - status.offsetHeight;
  const factor = Math.max(1, Math.min(Math.floor(window.innerWidth / 128),
                                      Math.floor(room / 120)));
  picture.style.width = (128 * factor) + "px";
  picture.style.height = (120 * factor) + "px";
}
async function update() {
  try {
    const response = await fetch(near("stats.json"), { cache: "no-store" });
    const s = await response.json();
    const slot = s.slot === null ? "no slot" : "slot " + s.slot;
    status.textContent = "relay " + s.relay + " · " + slot + " · " + s.phase + " · " +
      s.picturesPerSecond.toFixed(1) + " pictures/s · " + s.viewers + " gateway viewers";
  } catch (e) {
    status.textContent = "the gateway does not answer";
  }
}
window.addEventListener("resize", fit);
window.addEventListener("load", () => { fit(); picture.src = near("stream.mjpg"); });
update();
setInterval(update, 1000);
</script>
</body>
</html>
)html";
}

}  // namespace gateway
