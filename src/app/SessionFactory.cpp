#include "app/SessionFactory.h"

SessionFactory SessionFactory::standard()
{
    SessionFactory factory;
    return factory;
}
