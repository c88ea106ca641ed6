/*
 * Checks the object table first, then the object graph; an unreadable table answers with its own
 * problem text.
 */
#include "core/OrvBinaryPlistCheck.h"

#include "core/OrvBinaryPlistReader.h"

QString OrvBinaryPlistCheck::problemWith(const QByteArray& data)
{
    QString problem;
    const std::optional<OrvBinaryPlistReader> reader = OrvBinaryPlistReader::fromData(data, &problem);
    return reader ? reader->structureProblem(maximumDepth, maximumExpandedObjects) : problem;
}
