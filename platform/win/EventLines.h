#pragma once
// Layer extension: one process-wide switch for the event lines the program
// and the layer write on stderr while running (viewers joining and leaving,
// a camera lost and back, floods summarised). A quiet program writes only
// its start failures (velunor-relay --quiet). Any thread.

namespace win {

void SetEventLinesQuiet(bool quiet);
bool EventLinesQuiet();

}  // namespace win
