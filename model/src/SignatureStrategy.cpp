#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::model {

// Set to the one instance of each strategy where the strategies are defined.
SignatureStrategy* pavistoSignatureStrategy = nullptr;
SignatureStrategy* lumoraSignatureStrategy = nullptr;

}  // namespace zentrak::model
