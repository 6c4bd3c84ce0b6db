"""Ending the processes a test of the real programs started, in its
`finally`: whatever failed before, nothing is left running."""


def end(process):
    """Kills `process` (a subprocess.Popen, or None) if it still runs, and reaps it."""
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()


def end_window_manager(wm, limit=5):
    """Asks the window manager (a subprocess.Popen, or None) to end and waits
    up to `limit` seconds for it (None: as long as it takes)."""
    if wm:
        wm.terminate()
        wm.wait(limit)
