// Creates the program's single objects in their fixed order and wires them together.
#pragma once

namespace tarno {

/// Creates Form2, datimp, DataModule1, Form25, Form3, Form4 and Form5 in this order.
/// Returns false when the main window's start-up asked to end the program.
bool createProgramObjects();
/// Destroys what createProgramObjects made, in reverse order.
void destroyProgramObjects();

} // namespace tarno
