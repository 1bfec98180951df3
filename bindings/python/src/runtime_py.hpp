// Hooks of maranthex.runtime used by the test build of the module.
#pragma once

namespace maranthex_py {

// Sets the cut-off of on_candle_closed / on_datasource_interval calls (tests shorten it).
void set_handler_cutoff_seconds(double seconds);

}  // namespace maranthex_py
