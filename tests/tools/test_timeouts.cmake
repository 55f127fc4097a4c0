# Read by ctest after the discovered tests are defined: the tests that drive
# the tool by signals get a bound of their own, far above a loaded run.
set_tests_properties(Interrupt.AReaderThatLeavesRollsBackTheOtherOutputs
                     Interrupt.SigintAndSigtermRollBackBeforeTheToolEnds
                     Interrupt.ExtractLeavesTheOldFolderOrTheNewOne
                     Interrupt.ExtractSignalledJustBeforeOrJustAfterTheSwap
                     Interrupt.WhatAKilledPackLeftGoesWithTheNextRun PROPERTIES TIMEOUT 300)
