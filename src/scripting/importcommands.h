// The import commands of the text and CSV importers ("ImportFile",
// "ImportString", "ImportFileCSV") and "ReloadData".
#pragma once

#include "utils/value.h"

class CommandInterface;

// Registers the import commands with the command interface; only the first
// call registers. Called at start-up before any command namespace is built.
void registerStandardImportCommands();

// ReloadData: reloads every dataset linked to a file; returns (sorted names
// read, map of name to conversion errors).
Value reloadDataCommand(CommandInterface& ci);
