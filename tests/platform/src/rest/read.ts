// GET and HEAD on a table or view.

import type { PoolClient } from "pg";
import { findRelation, type Relation } from "./catalog.ts";
import { pgrstError } from "./errors.ts";
import { EXPOSED_SCHEMA } from "./negotiation.ts";
import { inTransaction, rangeHeaderOf, type RestRequest } from "./request.ts";
import { parseResourceRequest, readAnswer, readRows, type Answer } from "./resource.ts";
import { ROW_ALIAS, type Scope } from "./sql.ts";

export async function requireRelation(client: PoolClient, name: string): Promise<Relation> {
  const relation = await findRelation(client, EXPOSED_SCHEMA, name);
  if (relation === null) {
    throw pgrstError("PGRST205", `Could not find the table '${EXPOSED_SCHEMA}.${name}' in the schema cache`);
  }
  return relation;
}

export const scopeOf = (relation: Relation): Scope => ({ label: relation.name, columns: relation.columns });

export async function readRelation(request: RestRequest): Promise<Answer> {
  const resourceRequest = parseResourceRequest(request.query, rangeHeaderOf(request));
  const result = await inTransaction(request, true, async (client) => {
    const relation = await requireRelation(client, request.resource);
    return readRows(client, { scope: scopeOf(relation), from: `${relation.qualified} ${ROW_ALIAS}` }, resourceRequest, {
      count: request.preferences.count !== null,
      body: request.method === "HEAD" ? { kind: "none" } : { kind: "json", stripNulls: request.representation.stripNulls },
    });
  });
  return readAnswer(result, resourceRequest.window, request);
}
