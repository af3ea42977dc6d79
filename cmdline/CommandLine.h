// Splits the process's command line by the launcher's own rules: a double quote ends a
// token wherever it stands and never belongs to one, a space ends only the first token of a
// line that does not begin with a quote, and no token is ever empty.
#pragma once

// The working copy of the command line, cut up in place; the tokens lie inside it.
extern char* g_pszCmdLineCopy;
extern int g_nCmdLineCopyCapacity;
// One pointer per token, without a terminating null entry.
extern char** g_ppszArgv;
extern int g_nArgvCapacity;

// The number of tokens; *pppszArgv receives g_ppszArgv. Returns 0 and leaves *pppszArgv
// alone when the system gives no command line or a block cannot be enlarged.
int ParseCommandLine(char*** pppszArgv);
