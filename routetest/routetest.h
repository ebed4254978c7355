// crvtest's main block: the gateway's configuration, databases, language file, character sets,
// rules, mailing lists and BBS users loaded as crvlink loads them (nothing cached, nothing to
// write opened), the logging substitutes bound in place of every delivering action, then the
// main menu of simulations on the full-screen desktop until Esc or "Exit program".
#pragma once

namespace crv {

// The unit initialisations crvtest needs (the gateway's, then its own tables); once.
void StartRouteTestUnits();
// The whole program; the result is the exit code: 0 done, 1 the configuration, a database, the
// language file or the character sets cannot be loaded (or there is no terminal), 2 a start-up
// check failed.
int RunRouteTest();

// The loading and the closing without the screens, for tests: false (with ExitCode set) when the
// program would end there.
bool LoadRouteTestTables(int& exitCode);
// The archivers, the indexes, route.tdb, the mailing lists and the BBS users; the log is closed
// afterwards and the form values and option flags are those of a new run.
void LoadRouteTestRules();
void FreeRouteTestTables();

}  // namespace crv
