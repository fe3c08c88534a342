#include "zentrak/model/SignatureStrategy.h"

#include "zentrak/model/LumoraSignatureStrategy.h"
#include "zentrak/model/PavistoSignatureStrategy.h"

namespace zentrak::model {

// The one instance of each strategy; set before any code of the process runs.
SignatureStrategy* pavistoSignatureStrategy = &PavistoSignatureStrategy::instance;
SignatureStrategy* lumoraSignatureStrategy = &LumoraSignatureStrategy::instance;

}  // namespace zentrak::model
