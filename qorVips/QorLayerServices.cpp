// QorLayerServices.cpp (qorVips)

#include "QorLayerServices.h"

QorLayerServices& qor_layer_services()
{
    // Built on the first call, so start-up code can fill it in any order.
    static QorLayerServices services;
    return services;
}
