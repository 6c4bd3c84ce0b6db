"""The documented stderr lines of velunor, velunor-demo and velunor-relay
(README, "Log lines"), as patterns, for the tests of the real programs."""

import re

# One line per viewer or camera event.
EVENT = [
    r"velunor: viewer \d+\.\d+\.\d+\.\d+:\d+ took slot [0-7]",
    r"velunor: slot [0-7] registered UDP port \d+",
    r"velunor: slot [0-7] left \((connection closed|connection reset|error \d+)\)",
    r"velunor: slot [0-7] freed \(host gone: keep-alive\)",
    r"velunor: full house: a viewer waits",
    r"velunor: camera lost: .+",
    r"velunor: camera back: .+",
    r"velunor: camera gives \d+x\d+; scaling the middle \d+x\d+ to \d+x\d+",
]
# Summaries of what can come in floods: a count since the previous line of
# the same kind, at most one line of a kind every 10 s.
SUMMARY = [
    r"velunor: junk datagrams ignored: \d+",
    r"velunor: registrations refused: \d+",
    r"velunor: junk on viewer connections ignored: \d+",
    r"velunor: viewer event lines held back: \d+",
]
# velunor-relay's own: started (or waiting for its camera), and asked to stop.
RELAY = [
    r"velunor: relaying .+ on port \d+",
    r"velunor: waiting for a camera",
    r"velunor: stopping \((SIGTERM|SIGINT|SIGHUP)\)",
]

_ALL = [re.compile(p + r"\Z") for p in EVENT + SUMMARY + RELAY]


def undocumented(text, also=()):
    """The lines of `text` that are none of the documented ones (nor match
    one of the extra patterns in `also`)."""
    extra = [re.compile(p + r"\Z") for p in also]
    return [line for line in text.splitlines()
            if line and not any(p.match(line) for p in _ALL + extra)]
