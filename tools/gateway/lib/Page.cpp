#include "tools/gateway/lib/Page.h"

namespace gateway {

const char* PageHtml() {
    // The MJPEG stream starts while the page loads: the browser takes a
    // picture stream's first whole picture as the image's load and goes on
    // showing the next ones, so the page's load event comes once the first
    // picture is there (and a screenshot taken at the load shows it). Then
    // the page asks for WebRTC (WHEP at /whep, H.264): once connected and
    // its first picture decoded, the video takes the image's place and the
    // MJPEG stream ends; without RTCPeerConnection, with an error, or when
    // ICE has not connected within 4 s (UDP blocked on the way), the page
    // stays on MJPEG. The line under the picture says which it uses. The
    // status line is the figures of /stats.json, asked for every second. The
    // picture is at the top left, 4 times its size in a window of 800 x 600.
    return R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>Velunor</title>
<style>
  html, body { margin: 0; background: #111; color: #ddd; font: 14px/1.4 sans-serif; }
  #picture, #video { display: block; width: 512px; height: 480px; background: #000;
             image-rendering: pixelated; image-rendering: crisp-edges; }
  #video[hidden], #picture[hidden] { display: none; }
  #status, #via { padding: 4px 8px; white-space: nowrap; overflow: hidden;
                  text-overflow: ellipsis; }
  #via { padding-top: 0; color: #999; }
</style>
</head>
<body>
<img id="picture" width="512" height="480" alt="the relay's picture">
<video id="video" width="512" height="480" muted autoplay playsinline hidden></video>
<div id="status">connecting…</div>
<div id="via">MJPEG</div>
<script>
"use strict";
const picture = document.getElementById("picture");
const video = document.getElementById("video");
const status = document.getElementById("status");
const via = document.getElementById("via");
// The gateway's paths next to the page's, without the user and password a
// URL like http://user:password@host/ carries: fetch refuses such a URL,
// and the browser sends the password it was given for the page anyway.
function near(path) {
  return new URL(path, location.origin + location.pathname).href;
}
function fit() {
  // The largest whole factor that fits the window, at least 1.
  const room = window.innerHeight - status.offsetHeight - via.offsetHeight;
  const factor = Math.max(1, Math.min(Math.floor(window.innerWidth / 128),
                                      Math.floor(room / 120)));
  for (const element of [picture, video]) {
    element.style.width = (128 * factor) + "px";
    element.style.height = (120 * factor) + "px";
  }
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
// Resolves once `ready()` holds, checked on `events` of `target`; rejects
// with `why` after `ms`, or at once when `failed()` holds.
function until(target, events, ready, failed, ms, why) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => done(new Error(why)), ms);
    const check = () => {
      if (ready()) done(null);
      else if (failed()) done(new Error(why));
    };
    function done(error) {
      clearTimeout(timer);
      for (const e of events) target.removeEventListener(e, check);
      error ? reject(error) : resolve();
    }
    for (const e of events) target.addEventListener(e, check);
    check();
  });
}
function showMjpeg(why) {
  video.hidden = true;
  video.srcObject = null;
  picture.hidden = false;
  if (!picture.src) picture.src = near("stream.mjpg");
  via.textContent = "MJPEG" + (why ? " (WebRTC: " + why + ")" : "");
}
async function webRtc() {
  if (!("RTCPeerConnection" in window)) {
    showMjpeg("not in this browser");
    return;
  }
  let pc = null;
  let session = null;
  const end = () => {
    if (pc) pc.close();
    if (session) fetch(session, { method: "DELETE", keepalive: true }).catch(() => {});
    pc = session = null;
  };
  try {
    pc = new RTCPeerConnection();
    const receiver = pc.addTransceiver("video", { direction: "recvonly" }).receiver;
    video.srcObject = new MediaStream([receiver.track]);
    await pc.setLocalDescription(await pc.createOffer());
    const response = await fetch(near("whep"), {
      method: "POST", headers: { "Content-Type": "application/sdp" },
      body: pc.localDescription.sdp, credentials: "same-origin", cache: "no-store" });
    const answer = await response.text();
    if (response.status !== 201) throw new Error(answer.trim() || "answered " + response.status);
    session = new URL(response.headers.get("Location"), location.origin).href;
    await pc.setRemoteDescription({ type: "answer", sdp: answer });
    const connection = pc;
    await until(connection, ["connectionstatechange"],
                () => connection.connectionState === "connected",
                () => ["failed", "closed"].includes(connection.connectionState),
                4000, "ICE did not connect within 4 s");
    await until(video, ["loadeddata", "playing"], () => video.readyState >= 2, () => false,
                4000, "no picture within 4 s of connecting");
    video.hidden = false;
    picture.hidden = true;
    picture.removeAttribute("src");  // the MJPEG stream ends
    via.textContent = "WebRTC (H.264)";
    window.peer = connection;  // for a look at its statistics from the console
    connection.addEventListener("connectionstatechange", () => {
      if (["failed", "closed"].includes(connection.connectionState)) {
        end();
        showMjpeg("the connection was lost");
      }
    });
    window.addEventListener("pagehide", end);
  } catch (e) {
    end();
    showMjpeg(e.message);
  }
}
picture.src = near("stream.mjpg");
window.addEventListener("resize", fit);
window.addEventListener("load", () => {
  fit();
  webRtc();
});
update();
setInterval(update, 1000);
</script>
</body>
</html>
)html";
}

}  // namespace gateway
