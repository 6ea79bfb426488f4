// The fitting window's two selection lists, filled from the rows the data module hands on
// whenever it is initialized.
#pragma once

class QListWidget;

namespace tarno {

class TDataModule1;

/// From now on fills `treatments` and `modsel` with the rows `module` reads in initialize():
/// one unchecked, checkable item per row, the row's id as its data and its whole text as its
/// tooltip. Replaces the lists bound before; a list that is gone is left alone.
void showFittingLists(TDataModule1& module, QListWidget* treatments, QListWidget* modsel);

} // namespace tarno
